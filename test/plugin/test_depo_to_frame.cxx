// From depos to traces through the plugin loaded by name: the host makes the
// geometry and responses, then creates and configures "DuvIdorivDepoTransform".
#include "Fixtures.h"
#include "HostComponents.h"
#include "TestHelpers.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/IDepoFramer.h"
#include "Tarvel/SimpleDepo.h"
#include "Tarvel/SimpleDepoSet.h"
#include "Tarvel/SimpleFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace Tarvel;

namespace {

constexpr int nwires = 10;
constexpr double pitch = 5.0;
constexpr double tick = 500.0;
constexpr int response_ticks = 64;  // the collection pulse (sum 1) peaks at tick 16
constexpr double charge = -1000;
// The w plane's vertical wire 6 lies at z = (6 - 4.5) * pitch; channels count u, v, w from 0.
const Point on_collection_wire(500, 0, 7.5);
constexpr int collection_channel = 2 * nwires + 6;
constexpr double depo_time = 50000;  // tick 100

class DepoToFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tarvel_test::load_plugins({"TarvelGen", "TarvelDuvIdoriv"});
        tarvel_test::TempDir dir;
        pirs = tarvel_test::make_plane_responses(dir.path(), "e2e", pitch, tick, response_ticks);

        tarvel_test::make_configured<IAnodePlane>("AnodePlane:e2e_one",
                                                  tarvel_test::simple_anode_config(1, nwires, pitch));
        tarvel_test::make_configured<IAnodePlane>("AnodePlane:e2e_two",
                                                  tarvel_test::simple_anode_config(2, nwires, pitch));
        // Two faces reading one box on the same channels.
        Configuration shared = tarvel_test::simple_anode_config(2, nwires, pitch);
        shared["faces"][1]["sensitive"] = shared["faces"][0]["sensitive"];
        for (int p = 0; p < 3; ++p) shared["faces"][1]["planes"][p]["channel_start"] = p * nwires;
        tarvel_test::make_configured<IAnodePlane>("AnodePlane:e2e_shared", shared);
    }

    /// The framer "DuvIdorivDepoTransform:<name>", configured for anode with the first npirs responses.
    static IDepoFramer::pointer framer(const std::string& name, const std::string& anode,
                                       std::size_t npirs = 3)
    {
        const std::string tn = "DuvIdorivDepoTransform:" + name;
        auto framer = Factory::lookup_tn<IDepoFramer>(tn);
        Configuration cfg;
        cfg["anode"] = anode;
        for (std::size_t i = 0; i < npirs; ++i) cfg["pirs"].append(pirs[i]);
        cfg["readout_time"] = 200 * tick;
        cfg["tick"] = tick;
        Factory::find_tn<IConfigurable>(tn)->configure(cfg);
        return framer;
    }

    static inline std::vector<std::string> pirs;
};

IDepoSet::pointer one_depo(const Point& pos)
{
    return std::make_shared<SimpleDepoSet>(
        0, IDepo::vector{std::make_shared<SimpleDepo>(depo_time, pos, charge)});
}

ITrace::vector traces_on(const IFrame& frame, int channel)
{
    ITrace::vector found;
    for (const auto& trace : *frame.traces()) {
        if (trace->channel() == channel) found.push_back(trace);
    }
    return found;
}

double integral(const ITrace& trace)
{
    return std::accumulate(trace.charge().begin(), trace.charge().end(), 0.0);
}

}  // namespace

TEST_F(DepoToFrame, PointDepoOnCollectionWireGivesItsCharge)
{
    auto dt = framer("point", "AnodePlane:e2e_one");
    IFrame::pointer frame;
    ASSERT_TRUE((*dt)(one_depo(on_collection_wire), frame));
    ASSERT_NE(frame, nullptr);

    const auto found = traces_on(*frame, collection_channel);
    ASSERT_EQ(found.size(), 1u);
    const ITrace& trace = *found[0];
    const auto& q = trace.charge();
    // The signal window opens one tick before the charge arrives; FFT rounding
    // may leave that first tick non-zero.
    const int charge_tick = int(depo_time / tick);
    EXPECT_GE(trace.tbin(), charge_tick - 1);
    EXPECT_LE(trace.tbin(), charge_tick);
    EXPECT_LE(trace.tbin() + int(q.size()), 200);
    const auto peak = std::max_element(q.begin(), q.end());
    EXPECT_EQ(trace.tbin() + int(peak - q.begin()), charge_tick + response_ticks / 4);
    // The patch carries the charge's magnitude; the collection response sums to 1.
    EXPECT_NEAR(integral(trace), std::abs(charge), 1e-3 * std::abs(charge));

    // The neighbours see the bipolar induction response: no net charge.
    for (int channel : {collection_channel - 1, collection_channel + 1}) {
        const auto neighbour = traces_on(*frame, channel);
        ASSERT_EQ(neighbour.size(), 1u) << channel;
        EXPECT_NEAR(integral(*neighbour[0]), 0.0, 1e-3 * std::abs(charge)) << channel;
    }
}

TEST_F(DepoToFrame, MorePlanesThanResponsesIsRefusedAtConfigure)
{
    EXPECT_THROW(framer("short", "AnodePlane:e2e_one", 2), ValueError);
    auto dt = Factory::find_tn<IDepoFramer>("DuvIdorivDepoTransform:short");
    const IFrame::pointer sentinel = std::make_shared<SimpleFrame>(42, 0.0, ITrace::vector{}, tick);
    IFrame::pointer out = sentinel;
    EXPECT_THROW((*dt)(one_depo(on_collection_wire), out), RuntimeError);
    EXPECT_EQ(out, sentinel);

    framer("short", "AnodePlane:e2e_one", 3);  // reconfigure: the failed call did not count
    ASSERT_TRUE((*dt)(one_depo(on_collection_wire), out));
    EXPECT_EQ(out->ident(), 0);
}

// The truth of a depo without fluctuation holds its charge on every plane, on
// the wires and ticks where the signal is: the collection wire that collects
// most is the one with most truth, its pulse peaking the response's peak later.
TEST_F(DepoToFrame, TruthHoldsEachPlanesChargeWhereTheSignalIs)
{
    auto dt = framer("truth", "AnodePlane:e2e_one");
    Configuration cfg = Factory::find_tn<IConfigurable>("DuvIdorivDepoTransform:truth")->default_configuration();
    cfg["anode"] = "AnodePlane:e2e_one";
    for (const auto& pir : pirs) cfg["pirs"].append(pir);
    cfg["truth"] = true;
    Factory::find_tn<IConfigurable>("DuvIdorivDepoTransform:truth")->configure(cfg);
    const auto depo = std::make_shared<SimpleDepo>(depo_time, Point(500, 0, 6.0), charge, nullptr, 3.0, 2.0);
    IFrame::pointer frame;
    ASSERT_TRUE((*dt)(std::make_shared<SimpleDepoSet>(0, IDepo::vector{depo}), frame));
    ASSERT_NE(frame->truth(), nullptr);
    const auto& truth = *frame->truth();

    std::vector<double> per_plane(3, 0.0);
    const IFrame::Deposit* most = nullptr;
    for (const auto& d : truth) {
        per_plane[std::size_t(d.channel / nwires)] += d.charge;
        if (d.channel >= 2 * nwires && (!most || d.charge > most->charge)) most = &d;
    }
    for (int p = 0; p < 3; ++p) EXPECT_NEAR(per_plane[p], std::abs(charge), 1e-4 * std::abs(charge)) << p;
    ASSERT_NE(most, nullptr);
    EXPECT_TRUE(std::is_sorted(truth.begin(), truth.end(), [](const auto& a, const auto& b) {
        return a.channel != b.channel ? a.channel < b.channel : a.tick < b.tick;
    }));

    // The collection channel with the largest signal and where its pulse peaks.
    int best_channel = -1, peak_tick = 0;
    float best = 0;
    for (const auto& trace : *frame->traces()) {
        if (trace->channel() < 2 * nwires) continue;
        const auto& q = trace->charge();
        const auto peak = std::max_element(q.begin(), q.end());
        if (*peak > best) {
            best = *peak;
            best_channel = trace->channel();
            peak_tick = trace->tbin() + int(peak - q.begin());
        }
    }
    EXPECT_EQ(best_channel, most->channel);
    EXPECT_NEAR(peak_tick - most->tick, response_ticks / 4, 1);
}

TEST_F(DepoToFrame, PlaneWithoutDeposGivesNoTraces)
{
    auto dt = framer("split", "AnodePlane:e2e_two");
    IFrame::pointer frame;
    ASSERT_TRUE((*dt)(one_depo(on_collection_wire), frame));  // inside face 0 only
    const auto& traces = *frame->traces();
    EXPECT_FALSE(traces.empty());
    for (const auto& trace : traces) EXPECT_LT(trace->channel(), 3 * nwires) << "a face-1 channel";
}

TEST_F(DepoToFrame, TracesOfTwoFacesOnOneChannelStaySeparate)
{
    auto dt = framer("shared", "AnodePlane:e2e_shared");
    IFrame::pointer frame;
    ASSERT_TRUE((*dt)(one_depo(on_collection_wire), frame));
    const auto found = traces_on(*frame, collection_channel);
    ASSERT_EQ(found.size(), 2u);
    for (const auto& trace : found) {
        EXPECT_NEAR(integral(*trace), std::abs(charge), 1e-3 * std::abs(charge));
    }
}
