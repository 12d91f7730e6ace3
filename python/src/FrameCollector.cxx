// Frames kept in memory as dense arrays, for the Python module to hand over.
#include "FrameCollector.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/NamedFactory.h"

namespace Tarvel {

Configuration FrameCollector::default_configuration() const
{
    Configuration cfg;
    cfg["anode"] = m_anode_tn;
    cfg["nticks"] = m_nticks;
    return cfg;
}

void FrameCollector::configure(const Configuration& cfg)
{
    // A key missing from cfg keeps the member's present value, so a second configure changes only
    // what it is given.
    m_anode_tn = get(cfg, "anode", m_anode_tn);
    m_nticks = checked_count(cfg, "nticks", m_nticks, "FrameCollector");
    // With no name the anode stays null, and operator() passes that null on to dense_frame.
    m_anode = m_anode_tn.empty() ? nullptr : Factory::find_tn<IAnodePlane>(m_anode_tn);
    // Frames made dense under the earlier settings are dropped, so one take() never mixes two
    // configurations.
    m_frames.clear();
}

bool FrameCollector::operator()(const input_pointer& frame)
{
    if (!frame) return true;
    m_frames.push_back({frame->ident(), frame->time(), frame->tick(),
                        dense_frame(*frame, m_anode.get(), m_anode_tn, m_nticks, "FrameCollector")});
    return true;
}

std::vector<FrameCollector::Frame> FrameCollector::take()
{
    std::vector<Frame> ret;
    // Swapping with an empty vector hands the arrays over uncopied and leaves none behind;
    // InProcessJob::run also relies on this to discard leftovers before a run.
    ret.swap(m_frames);
    return ret;
}

}  // namespace Tarvel

TARVEL_FACTORY(FrameCollector, Tarvel::FrameCollector, Tarvel::IFrameSink, Tarvel::IConfigurable)
