// Charge created between the response plane and the wires, drifted by the
// Drifter (which moves it back to the response plane), induces only what it
// induces from its creation on. Checked against the model's own field
// solution: the charge a wire sees is the charge times the change of the
// wire's weighting potential from the creation point to where the charge
// ends.
#include "Fixtures.h"
#include "HostComponents.h"

#include "Tarvel/Gen/ColdElecResponse.h"
#include "Tarvel/Gen/ModelPlaneImpactResponse.h"
#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IDepoFramer.h"
#include "Tarvel/IDepoSetFilter.h"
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
constexpr double drift_speed = 1.6 * units::mm / units::us;
constexpr double start = 100 * units::mm;  // the model's default response start
constexpr int nwires = 30;
constexpr int response_ticks = 200;
constexpr int readout_ticks = 400;
constexpr double electrons = 1e4;
constexpr double collection_x = pitch;  // planes at 3, 2 and 1 pitch
constexpr double response_plane = collection_x + start;

std::string pir_name(int plane) { return "ModelPlaneImpactResponse:created" + std::to_string(plane); }

class CreatedCharge : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tarvel_test::load_plugins({"TarvelGen", "TarvelDuvIdoriv"});
        Configuration anode = tarvel_test::simple_anode_config(1, nwires, pitch);
        anode["faces"][0]["response_plane"] = response_plane;
        anode["faces"][0]["sensitive"][0][0] = collection_x;  // charge between the planes is read
        tarvel_test::make_configured<IAnodePlane>("AnodePlane:created", anode);

        Configuration drift;
        drift["anode"] = "AnodePlane:created";
        drift["drift_speed"] = drift_speed;
        tarvel_test::make_configured<IDepoSetFilter>("Drifter:created", drift);

        Configuration sim;
        sim["anode"] = "AnodePlane:created";
        sim["readout_time"] = readout_ticks * tick;
        sim["tick"] = tick;
        sim["drift_speed"] = drift_speed;
        sim["truth"] = true;
        for (int p = 0; p < 3; ++p) {
            Configuration cfg;
            cfg["plane"] = p;
            cfg["nticks"] = response_ticks;
            sim["pirs"].append(tarvel_test::make_configured<IPlaneImpactResponse>(pir_name(p), cfg));
        }
        tarvel_test::make_configured<IDepoFramer>("DuvIdorivDepoTransform:created", sim);
    }

    static const IWirePlane::vector planes()
    {
        return Factory::find_tn<IAnodePlane>("AnodePlane:created")->faces()[0]->planes();
    }

    /// A point depo made at x, on the centre of the central wire of `plane`.
    static IDepo::pointer made_at(double x, double time, int plane = 2)
    {
        const Point centre = planes()[std::size_t(plane)]->wires()[nwires / 2]->center();
        return std::make_shared<SimpleDepo>(time, Point(x, centre.y(), centre.z()), -electrons);
    }

    static IFrame::pointer frame_of(const IDepo::vector& depos, bool drift = true)
    {
        IDepoSet::pointer set = std::make_shared<SimpleDepoSet>(0, depos);
        if (drift) {
            IDepoSet::pointer drifted;
            EXPECT_TRUE((*Factory::find_tn<IDepoSetFilter>("Drifter:created"))(set, drifted));
            set = drifted;
        }
        IFrame::pointer frame;
        EXPECT_TRUE((*Factory::find_tn<IDepoFramer>("DuvIdorivDepoTransform:created"))(set, frame));
        return frame;
    }
};

// Samples per channel over the readout window, the traces of a channel summed.
std::map<int, std::vector<double>> samples_by_channel(const IFrame& frame)
{
    return tarvel_test::samples_by_channel(frame, readout_ticks);
}

std::vector<double> samples_of(const std::map<int, std::vector<double>>& by_channel, int channel)
{
    const auto found = by_channel.find(channel);
    return found == by_channel.end() ? std::vector<double>(readout_ticks, 0.0) : found->second;
}

double truth_on(const IFrame& frame, const IWirePlane& plane)
{
    double sum = 0;
    for (const auto& wire : plane.wires()) {
        for (const auto& deposit : *frame.truth()) {
            if (deposit.channel == wire->channel()) sum += deposit.charge;
        }
    }
    return sum;
}

}  // namespace

TEST_F(CreatedCharge, MadeAtTheResponsePlaneGivesTheOrdinarySignal)
{
    // Moved by no distance it is an ordinary depo: the frame is the one of the
    // same depo handed straight to the simulation, bit for bit.
    const IDepo::pointer made = made_at(response_plane, 20 * units::us);
    const auto drifted = samples_by_channel(*frame_of({made}));
    const auto direct = samples_by_channel(*frame_of({made}, false));
    EXPECT_EQ(drifted, direct);

    // Made at (or above) the start of the model's paths, the created responses
    // are the plane's own to float rounding.
    for (int p = 0; p < 3; ++p) {
        const auto pir = Factory::find_tn<IPlaneImpactResponse>(pir_name(p));
        for (const double height : {start, start + 1 * units::mm}) {
            const auto created = pir->created_at(height);
            ASSERT_TRUE(created);
            for (double relpitch = -10.5 * pitch; relpitch <= 10.5 * pitch; relpitch += 0.1 * pitch) {
                const realseq_t& own = pir->closest(relpitch)->waveform();
                const realseq_t& cut = created->closest(relpitch);
                ASSERT_EQ(cut.size(), own.size());
                const float peak = std::abs(*std::max_element(own.begin(), own.end(), [](float a, float b) {
                    return std::abs(a) < std::abs(b);
                }));
                for (std::size_t k = 0; k < own.size(); ++k) {
                    ASSERT_NEAR(cut[k], own[k], 1e-5f * peak + 1e-12f)
                        << "plane " << p << " relpitch " << relpitch << " tick " << k;
                }
            }
        }
    }
}

TEST_F(CreatedCharge, MadeJustBeforeTheCollectionPlaneInducesOnlyFromItsCreationOn)
{
    // 1 mm above the collection wire: it never passes the induction planes.
    // Made late enough that the time the drift moves it back to still lies
    // in the readout window.
    const double made_time = 100 * units::us;
    const int made_tick = int(made_time / tick);
    const double height = 1 * units::mm;
    const IFrame::pointer frame = frame_of({made_at(collection_x + height, made_time)});
    const auto by_channel = samples_by_channel(*frame);
    const auto all_planes = planes();

    // Its collection pulse on the collection wire below it.
    const auto central = samples_of(by_channel, all_planes[2]->wires()[nwires / 2]->channel());
    const double peak = *std::max_element(central.begin(), central.end());
    EXPECT_GT(peak, 0.0);
    const auto peak_tick = int(std::max_element(central.begin(), central.end()) - central.begin());
    EXPECT_GT(peak_tick, made_tick);
    EXPECT_LT(peak_tick, made_tick + int(4 * units::us / tick)) << "collected within the shaping time";

    // Nothing on any wire of any plane before it was made.
    for (int p = 0; p < 3; ++p) {
        for (const auto& wire : all_planes[std::size_t(p)]->wires()) {
            const auto s = samples_of(by_channel, wire->channel());
            for (int t = 0; t <= made_tick; ++t) {
                ASSERT_LE(std::abs(s[std::size_t(t)]), 1e-6 * peak)
                    << "plane " << p << " channel " << wire->channel() << " tick " << t;
            }
        }
    }

    // Its truth is on the collection plane only: it never passes u and v.
    EXPECT_NEAR(truth_on(*frame, *all_planes[2]), electrons, 1e-3);
    EXPECT_EQ(truth_on(*frame, *all_planes[0]), 0.0);
    EXPECT_EQ(truth_on(*frame, *all_planes[1]), 0.0);
}

TEST_F(CreatedCharge, IsSampledAsAnOrdinaryDepoAtItsCreationTime)
{
    // The same Gaussian in pitch and time, impact positions and edges: its
    // truth on a plane it passes is the one of an ordinary depo with its
    // extents at the response plane at its creation time. Made near the
    // window's start, part of its Gaussian falls before the window.
    const auto all_planes = planes();
    const Point centre = all_planes[2]->wires()[nwires / 2]->center();
    const double sigma_l = 2 * units::mm, sigma_t = 1.5 * units::mm;
    const auto made = [&](double x, double time) {
        return std::make_shared<SimpleDepo>(time, Point(x, centre.y() + 0.3 * pitch, centre.z()), -electrons,
                                            nullptr, sigma_l, sigma_t);
    };
    for (const double made_time : {1 * units::us, 50 * units::us}) {
        SCOPED_TRACE(made_time / units::us);
        const IFrame::pointer created = frame_of({made(collection_x + 7 * units::mm, made_time)});
        const IFrame::pointer ordinary = frame_of({made(response_plane, made_time)}, false);
        std::map<std::pair<int, int>, double> got, expected;
        for (const auto& d : *created->truth()) got[{d.channel, d.tick}] += d.charge;
        for (const auto& d : *ordinary->truth()) {
            // Made between u and v, it passes v and w only.
            const bool on_u = std::any_of(all_planes[0]->wires().begin(), all_planes[0]->wires().end(),
                                          [&](const IWire::pointer& w) { return w->channel() == d.channel; });
            if (!on_u) expected[{d.channel, d.tick}] += d.charge;
        }
        ASSERT_FALSE(expected.empty());
        // The ordinary truth is summed over the impact positions in single
        // precision: equal to float rounding.
        ASSERT_EQ(got.size(), expected.size());
        for (const auto& [at, q] : expected) {
            const auto found = got.find(at);
            ASSERT_NE(found, got.end()) << "channel " << at.first << " tick " << at.second;
            EXPECT_NEAR(found->second, q, 1e-6 * electrons) << "channel " << at.first << " tick " << at.second;
        }
    }
}

TEST_F(CreatedCharge, EachWireSeesTheChangeOfItsWeightingPotential)
{
    // From the model's own field solution: the charge q induced on wire m is
    // q (phi_m(end) - phi_m(made)), the potential at the end 1 on the wire
    // that collects and 0 elsewhere. The charge at the centre of a wire takes
    // the mean of the paths of the two impact cells beside it (4 and 5); the
    // frame's sum over a wire is its induced charge times the electronics'
    // integral per tick.
    const auto model = std::dynamic_pointer_cast<const ModelPlaneImpactResponse>(
        Factory::find_tn<IPlaneImpactResponse>(pir_name(2)));
    ASSERT_TRUE(model);
    const auto solution = model->field_solution();
    const FieldResponses& fr = solution->responses();
    const int ngeom = int(solution->geometry().planes.size());
    const ColdElecResponse elec(14 * units::mV / units::fC * units::eplus, 2 * units::us);
    const double per_electron = elec.integral() / tick / units::mV;
    const auto all_planes = planes();

    struct Case {
        const char* where;
        double height;
    };
    const Case cases[] = {
        {"in the drift region", 50 * units::mm},
        {"between the grid and u", 12 * units::mm},
        {"between u and v", 7 * units::mm},
        {"between v and the collection plane", 3 * units::mm},
        {"just above the collection wire", 0.6 * units::mm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const auto by_channel = samples_by_channel(*frame_of({made_at(collection_x + c.height, 20 * units::us)}));
        // The depo sits on the centre of the central collection wire.
        const int gp = ngeom - 1;
        for (int m = -3; m <= 3; ++m) {
            double expected = 0;
            for (int cell : {4, 5}) {
                const auto crossing = solution->crossing(cell, c.height);
                const bool ends_here = m == 0 && fr.collected[std::size_t(cell)];
                const double phi_made = solution->weighting_potential(gp, m, crossing.x, crossing.y);
                expected += 0.5 * ((ends_here ? 1.0 : 0.0) - phi_made);
            }
            const auto s = samples_of(by_channel, all_planes[2]->wires()[std::size_t(nwires / 2 + m)]->channel());
            const double induced = std::accumulate(s.begin(), s.end(), 0.0) / per_electron;
            EXPECT_NEAR(induced, electrons * expected, 2e-4 * electrons) << "wire offset " << m;
        }
    }
}

TEST_F(CreatedCharge, ResponsesWithoutAFieldSolutionAreCutAtTheDriftSpeed)
{
    // Waveforms read as they are have no path to cut: a created depo takes
    // them from the tick at which a charge from the response plane at the
    // drift speed reaches its creation point, time zero at its creation.
    Configuration anode = tarvel_test::simple_anode_config(1, nwires, pitch);
    anode["faces"][0]["response_plane"] = response_plane;
    anode["faces"][0]["sensitive"][0][0] = collection_x;
    tarvel_test::make_configured<IAnodePlane>("AnodePlane:created_files", anode);
    Configuration sim;
    sim["anode"] = "AnodePlane:created_files";
    sim["readout_time"] = readout_ticks * tick;
    sim["tick"] = tick;
    const auto names = tarvel_test::make_plane_responses(::testing::TempDir(), "created_files", pitch, tick, 100);
    for (const auto& name : names) sim["pirs"].append(name);
    const auto dt = Factory::find_tn<IDepoFramer>(
        tarvel_test::make_configured<IDepoFramer>("DuvIdorivDepoTransform:created_files", sim));

    const int skipped = 12;  // ticks a charge at the drift speed takes to come down 9.6 mm
    const double made_time = 20 * units::us;
    const int made_tick = int(made_time / tick);
    IDepoSet::pointer drifted;
    ASSERT_TRUE((*Factory::find_tn<IDepoSetFilter>("Drifter:created"))(
        std::make_shared<SimpleDepoSet>(0, IDepo::vector{made_at(response_plane - skipped * tick * drift_speed,
                                                                  made_time)}),
        drifted));
    IFrame::pointer frame;
    ASSERT_TRUE((*dt)(drifted, frame));
    const auto by_channel = samples_by_channel(*frame);
    const auto all_planes = planes();
    for (int p = 0; p < 3; ++p) {
        const auto pir = Factory::find_tn<IPlaneImpactResponse>(names[std::size_t(p)]);
        const auto& wires = all_planes[std::size_t(p)]->wires();
        for (int d = -2; d <= 2; ++d) {
            std::vector<double> expected(readout_ticks, 0.0);
            if (p == 2) {  // on the centre of a collection wire; the other planes' wires lie elsewhere
                const auto& wave = pir->closest(-d * pitch)->waveform();
                for (std::size_t k = skipped; k < wave.size(); ++k) {
                    expected.at(std::size_t(made_tick) + k - skipped) = electrons * wave[k];
                }
            }
            const auto got = samples_of(by_channel, wires[std::size_t(nwires / 2 + d)]->channel());
            for (int t = 0; t < readout_ticks; ++t) {
                if (p == 2) {
                    ASSERT_NEAR(got[std::size_t(t)], expected[std::size_t(t)], 1e-5 * electrons)
                        << "wire offset " << d << " tick " << t;
                }
                else if (t < made_tick) {
                    ASSERT_EQ(got[std::size_t(t)], 0.0) << "plane " << p << " tick " << t << ": before the charge was made";
                }
            }
        }
    }
}
