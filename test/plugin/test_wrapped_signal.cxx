// A wrapped channel's signal is the sum of its segments' signals: the same
// depos simulated on the wrapped anode and on a copy of it whose segments each
// have a channel of their own, summed per conductor, give the same samples
// and the same truth.
#include "Fixtures.h"
#include "HostComponents.h"
#include "TestHelpers.h"

#include "Tarvel/Gen/AnodeFace.h"
#include "Tarvel/Gen/AnodePlane.h"
#include "Tarvel/Gen/DenseFrame.h"
#include "Tarvel/Gen/Wire.h"
#include "Tarvel/Gen/WirePlane.h"
#include "Tarvel/IDepoFramer.h"
#include "Tarvel/SimpleDepo.h"
#include "Tarvel/SimpleDepoSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

using namespace Tarvel;

namespace {

constexpr double pitch = 5.0;
constexpr double tick = 500.0;
constexpr int nticks = 200;
constexpr int split_channel0 = 10000;  // segment s of the anode reads split_channel0 + its wire ident

// 20 conductors at 45 degrees close the wrap at a 5 mm pitch around a frame
// 50 * sqrt(2) mm wide; 60 mm high, a conductor meets the side edge ahead when
// it starts within 60 mm of it.
Configuration small_wrapped_anode()
{
    return tarvel_test::wrapped_anode_config(60, 50 * std::sqrt(2.0), M_PI / 4, 20, 14, pitch);
}

/// The anode named by "anode" with every wire segment on a channel of its own.
class SegmentChannelsAnode : public IAnodePlane, public IConfigurable {
public:
    Configuration default_configuration() const override { return Configuration(Json::objectValue); }
    void configure(const Configuration& cfg) override
    {
        const auto wrapped = Factory::find_tn<IAnodePlane>(cfg["anode"].asString());
        IAnodeFace::vector faces;
        for (const auto& face : wrapped->faces()) {
            IWirePlane::vector planes;
            for (const auto& plane : face->planes()) {
                IWire::vector wires;
                for (const auto& w : plane->wires()) {
                    wires.push_back(std::make_shared<Wire>(w->ident(), split_channel0 + w->ident(),
                                                           w->planeid(), w->index(), w->ray(), w->segment()));
                }
                planes.push_back(std::make_shared<WirePlane>(plane->ident(), plane->planeid(),
                                                             *plane->pimpos(), std::move(wires)));
            }
            faces.push_back(std::make_shared<AnodeFace>(face->ident(), std::move(planes), face->sensitive(),
                                                        face->response_plane(), face->drift_direction()));
        }
        m_anode = std::make_shared<AnodePlane>(wrapped->ident(), std::move(faces));
    }
    int ident() const override { return m_anode->ident(); }
    int nfaces() const override { return m_anode->nfaces(); }
    IAnodeFace::vector faces() const override { return m_anode->faces(); }
    std::vector<int> channels() const override { return m_anode->channels(); }

private:
    std::shared_ptr<AnodePlane> m_anode;
};

IFrame::pointer simulate(const std::string& anode, const std::vector<std::string>& pirs,
                         const IDepo::vector& depos)
{
    const std::string tn = "DuvIdorivDepoTransform:wrapped_" + anode;
    auto framer = Factory::lookup_tn<IDepoFramer>(tn);
    Configuration cfg;
    cfg["anode"] = anode;
    for (const auto& pir : pirs) cfg["pirs"].append(pir);
    cfg["readout_time"] = nticks * tick;
    cfg["tick"] = tick;
    cfg["truth"] = true;
    Factory::find_tn<IConfigurable>(tn)->configure(cfg);
    IFrame::pointer frame;
    EXPECT_TRUE((*framer)(std::make_shared<SimpleDepoSet>(0, depos), frame));
    return frame;
}

/// Each channel's samples over the readout, its traces added in frame order
/// after mapping their channel through channel_of, as the frame's consumers add them.
template <class Map>
std::map<int, std::vector<float>> summed(const IFrame& frame, Map channel_of)
{
    std::map<int, std::vector<float>> rows;
    for (const auto& trace : *frame.traces()) {
        auto& row = rows[channel_of(trace->channel())];
        row.resize(nticks, 0.0f);
        for (std::size_t i = 0; i < trace->charge().size(); ++i) row[trace->tbin() + i] += trace->charge()[i];
    }
    return rows;
}

}  // namespace

TARVEL_FACTORY(SegmentChannelsAnode, SegmentChannelsAnode, Tarvel::IAnodePlane, Tarvel::IConfigurable)

TEST(WrappedSignal, ChannelSumsItsSegmentsOnBothFaces)
{
    tarvel_test::load_plugins({"TarvelGen", "TarvelDuvIdoriv"});
    tarvel_test::TempDir dir;
    const auto pirs = tarvel_test::make_plane_responses(dir.path(), "wrapped", pitch, tick, 64);
    const std::string wrapped = tarvel_test::make_configured<IAnodePlane>("AnodePlane:wrapped", small_wrapped_anode());
    make_SegmentChannelsAnode_factory();  // a class of the test program, not of a plugin
    Configuration split_cfg;
    split_cfg["anode"] = wrapped;
    const std::string split = tarvel_test::make_configured<IAnodePlane>("SegmentChannelsAnode:split", split_cfg);

    // Depos spread over both faces, at different times.
    IDepo::vector depos;
    int n = 0;
    for (double x : {300.0, -400.0}) {
        for (double y : {-20.0, 5.0, 25.0}) {
            for (double z : {-30.0, -2.0, 28.0}) {
                depos.push_back(std::make_shared<SimpleDepo>(20000 + 2000 * n++, Point(x, y, z), -5000));
            }
        }
    }
    const auto whole = simulate(wrapped, pirs, depos);
    const auto parts = simulate(split, pirs, depos);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(parts, nullptr);

    std::map<int, const IWire*> wire_of_split;  // split channel -> the wrapped anode's segment
    for (const auto& face : Factory::find_tn<IAnodePlane>(wrapped)->faces()) {
        for (const auto& plane : face->planes()) {
            for (const auto& w : plane->wires()) wire_of_split[split_channel0 + w->ident()] = w.get();
        }
    }
    const auto expected = summed(*parts, [&](int c) { return wire_of_split.at(c)->channel(); });
    // The frame as its consumers (noise, digitiser, sink) see it: one row per channel of the anode.
    const IAnodePlane& anode = *Factory::find_tn<IAnodePlane>(wrapped);
    const DenseFrame got = dense_frame(*whole, &anode, wrapped, nticks, "test");
    EXPECT_EQ(got.channels, anode.channels());

    // Both sums add the same samples in the same order: they are bit-identical.
    for (std::size_t r = 0; r < got.channels.size(); ++r) {
        const std::vector<float> row(got.samples.begin() + r * nticks, got.samples.begin() + (r + 1) * nticks);
        const auto it = expected.find(got.channels[r]);
        EXPECT_EQ(row, it == expected.end() ? std::vector<float>(nticks, 0.0f) : it->second)
            << "channel " << got.channels[r];
    }

    // The case is made of channels whose signal comes from segments on both faces.
    std::map<int, std::set<int>> faces_with_signal;
    for (const auto& trace : *parts->traces()) {
        const IWire& w = *wire_of_split.at(trace->channel());
        float peak = 0;
        for (float q : trace->charge()) peak = std::max(peak, std::abs(q));
        if (peak > 1e-3f) faces_with_signal[w.channel()].insert(w.planeid().face());
    }
    int on_both = 0;
    for (const auto& entry : faces_with_signal) on_both += entry.second.size() == 2;
    EXPECT_GE(on_both, 5);

    // The truth, too, has one entry per channel and tick, its segments' charge added.
    ASSERT_TRUE(whole->truth() && parts->truth());
    std::map<std::pair<int, int>, double> expected_truth;
    for (const auto& d : *parts->truth()) expected_truth[{wire_of_split.at(d.channel)->channel(), d.tick}] += d.charge;
    ASSERT_EQ(whole->truth()->size(), expected_truth.size());
    for (const auto& d : *whole->truth()) {
        const double want = expected_truth.at({d.channel, d.tick});
        EXPECT_NEAR(d.charge, want, 1e-6 * std::abs(want)) << "channel " << d.channel << " tick " << d.tick;
    }
}
