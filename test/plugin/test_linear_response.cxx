// The signal of a point charge is the linear convolution of its charge with
// the plane's responses, computed here from the model responses' waveforms:
// nothing on any wire before the charge arrives, and on every wire the whole
// response, its tail included, so that the wire's sum over the readout is the
// charge times the sum of the response it sees.
#include "Fixtures.h"
#include "HostComponents.h"

#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IDepoFramer.h"
#include "Tarvel/IPlaneImpactResponse.h"
#include "Tarvel/SimpleDepo.h"
#include "Tarvel/SimpleDepoSet.h"
#include "Tarvel/Units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <vector>

using namespace Tarvel;

namespace {

constexpr double pitch = 4.7 * units::mm;
constexpr double tick = 0.5 * units::us;
constexpr int nwires = 30;              // more than the 21 wires a model response reaches
constexpr int response_ticks = 200;     // the tail is non-zero up to about sample 150
constexpr int readout_ticks = 400;      // room for the whole tail after the charge
constexpr int arrival_tick = 56;
constexpr double electrons = 1e4;

class LinearResponse : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tarvel_test::load_plugins({"TarvelGen", "TarvelDuvIdoriv"});
        // The model's default response plane lies 100 mm above the collection plane.
        Configuration anode = tarvel_test::simple_anode_config(1, nwires, pitch);
        anode["faces"][0]["response_plane"] = 100 * units::mm + pitch;
        tarvel_test::make_configured<IAnodePlane>("AnodePlane:linear", anode);

        Configuration sim;
        sim["anode"] = "AnodePlane:linear";
        sim["readout_time"] = readout_ticks * tick;
        sim["tick"] = tick;
        for (int p = 0; p < 3; ++p) {
            Configuration cfg;
            cfg["plane"] = p;
            cfg["nticks"] = response_ticks;
            const std::string tn = "ModelPlaneImpactResponse:linear" + std::to_string(p);
            sim["pirs"].append(tarvel_test::make_configured<IPlaneImpactResponse>(tn, cfg));
        }
        tarvel_test::make_configured<IDepoFramer>("DuvIdorivDepoTransform:linear", sim);
    }
};

// Samples per channel over the readout window, the traces of a channel summed.
std::map<int, std::vector<double>> samples_by_channel(const IFrame& frame)
{
    return tarvel_test::samples_by_channel(frame, readout_ticks);
}

}  // namespace

TEST_F(LinearResponse, PointChargeGetsTheWholeResponseAndNothingBeforeIt)
{
    const auto anode = Factory::find_tn<IAnodePlane>("AnodePlane:linear");
    const auto dt = Factory::find_tn<IDepoFramer>("DuvIdorivDepoTransform:linear");
    const auto& planes = anode->faces()[0]->planes();
    // On each plane in turn the charge sits on the centre of wire `central`, an
    // impact position, so that wire d away sees the response at -d pitches.
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE("charge on a wire of plane " + std::to_string(p));
        const int central = nwires / 2;
        const auto& wires = planes[std::size_t(p)]->wires();
        const Point centre = wires[std::size_t(central)]->center();
        const Point pos(500 * units::mm, centre.y(), centre.z());
        const auto depo = std::make_shared<SimpleDepo>(arrival_tick * tick, pos, -electrons);
        IFrame::pointer frame;
        ASSERT_TRUE((*dt)(std::make_shared<SimpleDepoSet>(0, IDepo::vector{depo}), frame));
        const auto by_channel = samples_by_channel(*frame);

        // No plane has signal before the charge arrives, beyond float rounding.
        for (int q = 0; q < 3; ++q) {
            double peak = 0, before = 0;
            for (const auto& wire : planes[std::size_t(q)]->wires()) {
                const auto found = by_channel.find(wire->channel());
                if (found == by_channel.end()) continue;
                const auto& s = found->second;
                for (int t = 0; t < readout_ticks; ++t) {
                    peak = std::max(peak, std::abs(s[std::size_t(t)]));
                    if (t < arrival_tick) before = std::max(before, std::abs(s[std::size_t(t)]));
                }
            }
            ASSERT_GT(peak, 0.0) << "plane " << q;
            EXPECT_LE(before, 5e-6 * peak) << "plane " << q << ": signal before the charge arrives";
        }

        // Each wire's signal is the charge times its response from the arrival
        // on, the whole tail included, and its sum the charge times the
        // response's sum; the wires the response does not reach stay empty.
        const auto pir = Factory::find_tn<IPlaneImpactResponse>("ModelPlaneImpactResponse:linear" +
                                                                std::to_string(p));
        double peak = 0, scale = 0;
        for (float v : pir->closest(0.0)->waveform()) {
            peak = std::max(peak, electrons * std::abs(v));
            scale += electrons * std::abs(v);
        }
        for (int w = 0; w < nwires; ++w) {
            const int d = w - central;
            std::vector<double> expected(readout_ticks, 0.0);
            if (const auto response = pir->closest(-d * pitch)) {
                const auto& wave = response->waveform();
                for (std::size_t k = 0; k < wave.size(); ++k) expected.at(arrival_tick + k) = electrons * wave[k];
            }
            const auto found = by_channel.find(wires[std::size_t(w)]->channel());
            const std::vector<double> got =
                found == by_channel.end() ? std::vector<double>(readout_ticks, 0.0) : found->second;
            double worst = 0;
            for (int t = 0; t < readout_ticks; ++t) {
                worst = std::max(worst, std::abs(got[std::size_t(t)] - expected[std::size_t(t)]));
            }
            EXPECT_LE(worst, 5e-6 * peak) << "wire offset " << d;
            EXPECT_NEAR(std::accumulate(got.begin(), got.end(), 0.0),
                        std::accumulate(expected.begin(), expected.end(), 0.0), 1e-5 * scale)
                << "wire offset " << d;
        }
    }
}
