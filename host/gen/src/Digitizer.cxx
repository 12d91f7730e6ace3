// Millivolts to ADC counts: gain, per-plane baseline, rounding and clipping.
#include "Tarvel/Gen/Digitizer.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/Logging.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/ParallelErrors.h"
#include "Tarvel/SimpleFrame.h"
#include "Tarvel/SimpleTrace.h"
#include "Tarvel/Gen/ChannelPlanes.h"
#include "Tarvel/Gen/DenseFrame.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Tarvel {

// Only the presence of the mask counts, not its contents, so a digitised frame without channels is
// recognised too.
bool is_digitized(const IFrame& frame)
{
    return frame.masks().count(Digitizer::digitized_mask) > 0;
}

Configuration Digitizer::default_configuration() const
{
    Configuration cfg;
    cfg["anode"] = m_anode_tn;
    cfg["adc_per_mv"] = m_adc_per_mv;
    cfg["baselines"] = json_array(m_baselines);
    cfg["bits"] = m_bits;
    cfg["nticks"] = m_nticks;
    return cfg;
}

// The order matters: the anode has to be found before its channels can be mapped to planes, and
// its largest face sets how many baselines are needed.
void Digitizer::configure(const Configuration& cfg)
{
    m_anode_tn = get(cfg, "anode", m_anode_tn);
    m_adc_per_mv = checked_number(cfg, "adc_per_mv", m_adc_per_mv, false, "Digitizer");
    m_bits = get(cfg, "bits", m_bits);
    if (m_bits < 1 || m_bits > 15) {
        TARVEL_THROW(ValueError() << errmsg{fmt::format(
                         "Digitizer: \"bits\" must be from 1 to 15 (the counts must fit an int16), got {}", m_bits)});
    }
    m_nticks = checked_count(cfg, "nticks", m_nticks, "Digitizer");
    if (m_anode_tn.empty()) {
        TARVEL_THROW(ValueError() << errmsg{"Digitizer: \"anode\" (type:name of the anode) is required"});
    }
    m_anode = Factory::find_tn<IAnodePlane>(m_anode_tn);
    // Refuses an oversized array at configuration when "nticks" is set; with 0 the check waits for
    // the frame.
    require_frame_size(m_anode.get(), m_anode_tn, m_nticks, "Digitizer");
    m_planes = channel_planes(*m_anode);
    // The present baselines are the fallback, so a new anode with more planes than they cover is
    // refused unless a longer list comes with it.
    m_baselines = plane_values(cfg, "baselines", m_baselines, max_planes(*m_anode), "Digitizer");
    const double top = max_count();
    for (std::size_t p = 0; p < m_baselines.size(); ++p) {
        if (m_baselines[p] < 0 || m_baselines[p] > top) {
            TARVEL_THROW(ValueError() << errmsg{fmt::format("Digitizer: \"baselines\"[{}] is {}, outside the {} bits "
                                                            "range [0, {}]",
                                                            p, m_baselines[p], m_bits, top)});
        }
    }
}

// The baseline is added before rounding, so its fraction counts: baseline 900, 2 ADC per mV and
// 10.25 mV give 920.5, hence 921. At -600 mV the sum is -300, which clips to 0. With at most 15
// bits, a float holds each count exactly.
float Digitizer::count(double mV, double baseline, double top) const
{
    // std::round takes halves away from zero.
    const double adc = std::round(baseline + m_adc_per_mv * mV);
    return float(std::clamp(adc, 0.0, top));
}

// A null input is passed on as a null output and counts as success, even before configure. A real
// frame becomes a new one with one trace per anode channel, so a channel without signal reads its
// rounded baseline.
bool Digitizer::operator()(const input_pointer& in, output_pointer& out)
{
    if (!in) {
        out = nullptr;
        return true;
    }
    if (!m_anode) {
        TARVEL_THROW(RuntimeError() << errmsg{"Digitizer: called before a successful configure"});
    }
    // A second pass would apply the gain to counts and add the baseline again.
    if (is_digitized(*in)) {
        TARVEL_THROW(ValueError() << errmsg{fmt::format("Digitizer: frame {} is already in ADC counts", in->ident())});
    }
    const DenseFrame dense = dense_frame(*in, m_anode.get(), m_anode_tn, m_nticks, "Digitizer");
    // NaN passes through both std::round and std::clamp unchanged, so it has to be stopped before
    // the conversion.
    require_finite(dense, in->ident(), "Digitizer");
    const std::size_t nticks = std::size_t(dense.nticks);
    const std::ptrdiff_t nrows = std::ptrdiff_t(dense.channels.size());
    // The plane index fits m_baselines because configure asked for at least as many values as the
    // largest face has planes. at() raises for a channel that has no plane instead of inventing
    // one.
    const auto baseline_of = [&](std::size_t row) { return m_baselines[std::size_t(m_planes.at(dense.channels[row]))]; };
    const double top = max_count();
    // Each row's counts depend on its samples alone: the rows are converted in parallel.
    ITrace::vector traces(dense.channels.size());
    ParallelErrors errors;
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t r = 0; r < nrows; ++r) {
        errors.run([&] {
            const std::size_t row = std::size_t(r);
            const double baseline = baseline_of(row);
            const float* mV = dense.samples.data() + row * nticks;
            ITrace::ChargeSequence adc(nticks);
            for (std::size_t t = 0; t < nticks; ++t) adc[t] = count(mV[t], baseline, top);
            // The vector was sized beforehand and each row fills its own slot, so no lock is
            // needed and the traces keep the channel order. Each trace starts at tick 0 and spans
            // the whole array.
            traces[row] = std::make_shared<SimpleTrace>(dense.channels[row], 0, std::move(adc));
        });
    }
    errors.rethrow();
    IFrame::ChannelMasks whole;
    auto baselines = std::make_shared<IFrame::Baselines>();
    for (std::size_t row = 0; row < dense.channels.size(); ++row) {
        baselines->emplace(dense.channels[row], float(baseline_of(row)));
        // The range is half-open and covers all ticks of the channel.
        whole[dense.channels[row]] = {{0, int(nticks)}};
    }
    // Works on a copy, so the input frame keeps its masks and the new frame carries them along
    // with the one that is_digitized looks for.
    IFrame::ChannelMaskMap masks = in->masks();
    masks[digitized_mask] = std::move(whole);
    out = std::make_shared<SimpleFrame>(in->ident(), in->time(), std::move(traces), in->tick(), std::move(masks),
                                        in->truth(), std::move(baselines));
    Log::logger("sim")->debug("Digitizer: frame {}: {} channels x {} ticks", in->ident(), dense.channels.size(), nticks);
    return true;
}

}  // namespace Tarvel

TARVEL_FACTORY(Digitizer, Tarvel::Digitizer, Tarvel::IFrameFilter, Tarvel::IConfigurable)
