// The wire-geometry field model, the electronics shaping and the model plane
// response built from them.
#include "Tarvel/Gen/ColdElecResponse.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/LArDrift.h"
#include "Tarvel/Gen/ModelPlaneImpactResponse.h"
#include "Tarvel/Units.h"
#include "Tarvel/Gen/WireFieldModel.h"

#include "WithThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

using namespace Tarvel;
using namespace Tarvel::units;

namespace {

WireGeometry default_geometry()
{
    WireGeometry g;
    const double biases[] = {-665, -370, 0, 820};
    for (int k = 0; k < 4; ++k) g.planes.push_back({(3 - k) * 4.7 * mm, biases[k] * V});
    g.pitch = 4.7 * mm;
    g.radius = 0.075 * mm;
    g.mesh_y = -4.7 * mm;
    g.drift_field = 500 * V / cm;
    g.temperature = 87;
    g.start = 30 * mm;  // shorter paths keep the test quick
    g.period = 50 * ns;
    g.nneighbours = 3;
    return g;
}

const FieldResponses& responses()
{
    static const FieldResponses fr = compute_field_responses(default_geometry());
    return fr;
}

double total(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

}  // namespace

TEST(LArDrift, SpeedMatchesKnownValues)
{
    EXPECT_NEAR(lar_drift_speed(500 * V / cm, 87) / (mm / us), 1.60, 0.05);
    EXPECT_NEAR(lar_drift_speed(273 * V / cm, 89) / (mm / us), 1.10, 0.04);
}

TEST(ColdElecResponse, PeaksAtThePeakingTimeWithTheGain)
{
    const ColdElecResponse elec(14 * mV / fC, 2 * us);
    EXPECT_DOUBLE_EQ(elec(2 * us), 14 * mV / fC);
    EXPECT_LT(elec(1.9 * us), elec(2 * us));
    EXPECT_LT(elec(2.1 * us), elec(2 * us));
    EXPECT_EQ(elec(-1.0), 0.0);
    double sum = 0;
    for (double t = 0; t < 60 * us; t += 1 * ns) sum += elec(t) * ns;
    EXPECT_NEAR(sum / elec.integral(), 1.0, 1e-4);
    EXPECT_THROW(ColdElecResponse(1.0, 0.0), ValueError);
}

TEST(WireFieldModel, EveryPathEndsOnTheCollectionPlaneInTime)
{
    const auto& fr = responses();
    ASSERT_EQ(fr.arrival.size(), 10u);
    const auto g = default_geometry();
    // Drift at the drift field's speed over the start distance, then through
    // three gaps in stronger fields: the arrival can only be a little earlier.
    const double slowest = (g.start + 3 * 4.7 * mm) / lar_drift_speed(g.drift_field, g.temperature);
    for (std::size_t c = 0; c < fr.arrival.size(); ++c) {
        EXPECT_TRUE(fr.collected[c]) << "cell " << c;
        EXPECT_GT(fr.arrival[c], 0.5 * slowest) << "cell " << c;
        EXPECT_LT(fr.arrival[c], 1.05 * slowest) << "cell " << c;
    }
}

TEST(WireFieldModel, InducedChargeIsConservedAndMirrorSymmetric)
{
    const auto& fr = responses();
    const int shift = fr.nneighbours + 1;
    const auto& collection = fr.cells[3];
    const auto& induction = fr.cells[1];
    for (int c = 0; c < 10; ++c) {
        double collected = 0;
        for (const auto& wire : collection[c]) collected += total(wire);
        EXPECT_NEAR(collected, 1.0, 0.02) << "cell " << c;  // all but the start potential
        for (const auto& induced : induction[c]) {
            EXPECT_NEAR(total(induced), 0.0, 0.02) << "impact cell " << c;
        }
        // Charge at -b seen by wire -m equals charge at +b seen by wire +m.
        // Compared as induced charge so far (the weighting potential's change),
        // which the last, landing step of a path cannot make noisy.
        for (int m = -fr.nneighbours; m <= fr.nneighbours; ++m) {
            const auto& a = collection[c][m + shift];
            const auto& b = collection[9 - c][-m + shift];
            double qa = 0, qb = 0;
            for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
                qa += a[i];
                qb += b[i];
                ASSERT_NEAR(qa, qb, 0.01) << "cell " << c << " wire " << m << " sample " << i;
            }
        }
    }
}

// Charge created on a path: where the path comes down to the height, when,
// and what it induces from there on.
TEST(WireFieldModel, CreatedChargeInducesFromWhereItsPathPassesItsHeight)
{
    const auto g = default_geometry();
    const WireFieldSolution solution(g);
    const FieldResponses& fr = solution.responses();
    const int shift = g.nneighbours + 1;
    const double speed = lar_drift_speed(g.drift_field, g.temperature);
    struct Case {
        const char* where;
        double height;
        double time;  // expected crossing time, < 0: not checked
    };
    const Case cases[] = {
        {"at the start", g.start, 0.0},
        {"above the start", g.start + 5 * mm, 0.0},
        {"in the uniform drift field", 22 * mm, (g.start - 22 * mm) / speed},
        {"between u and v", 7 * mm, -1},
        {"behind the collection plane", -1 * mm, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        for (int cell = 0; cell < field_cells_per_pitch; ++cell) {
            const auto crossing = solution.crossing(cell, c.height);
            if (c.time >= 0) {
                EXPECT_NEAR(crossing.time, c.time, 0.01 * c.time + 1e-9) << "cell " << cell;
            }
            if (c.height > 0 && c.height <= g.start) {
                EXPECT_NEAR(crossing.y, c.height, 1e-9) << "cell " << cell;
            }
            for (int k = 0; k < int(g.planes.size()); ++k) {
                for (int m = -shift; m <= shift; ++m) {
                    const auto q = solution.charge_after(k, cell, m, crossing);
                    ASSERT_EQ(q.size(), fr.cells[k][cell][m + shift].size());
                    // Nothing before the crossing; from the first whole sample
                    // after it on, the path's own samples.
                    const std::size_t first = std::size_t(crossing.time / g.period);
                    for (std::size_t b = 0; b < q.size(); ++b) {
                        if (b < first) {
                            ASSERT_EQ(q[b], 0.0);
                        }
                        if (b > first) {
                            ASSERT_EQ(q[b], fr.cells[k][cell][m + shift][b]);
                        }
                    }
                    // All of it: where the charge ends (every path here ends
                    // on the central collection wire) less where it was made,
                    // the weighting potential there evaluated anew; charge made
                    // behind the wires is made where its path ends.
                    const double ends = k == int(g.planes.size()) - 1 && m == 0 ? 1.0 : 0.0;
                    const double made = c.height <= 0 ? ends
                                                      : solution.weighting_potential(k, m, crossing.x, crossing.y);
                    EXPECT_NEAR(total(q), ends - made, 1e-9)
                        << "cell " << cell << " plane " << k << " wire " << m;
                }
            }
        }
    }
}

TEST(WireFieldModel, BadGeometryIsRejected)
{
    auto g = default_geometry();
    g.mesh_y = 1 * mm;
    EXPECT_THROW(compute_field_responses(g), ValueError);
    g = default_geometry();
    std::swap(g.planes[0], g.planes[1]);
    EXPECT_THROW(compute_field_responses(g), ValueError);
}

// A tick or count in the wrong unit is refused before the responses are
// allocated, naming the settings that make their size.
TEST(ModelPlaneImpactResponse, ResponsesBeyondTheSizeLimitAreRefused)
{
    const struct {
        const char* what;
        const char* config;
        std::vector<std::string> fragments;
    } cases[] = {
        {"a tick of 1 ps", R"({"start": 30, "nneighbours": 3, "tick": 0.001, "oversample": 1})",
         {"wire field model: the field responses of 4 (wire planes (\"biases\")) x 90 (paths x wires "
          "(\"nneighbours\")) x ",
          "samples of 0.001 ns (\"tick\" / \"oversample\") over the longest drift of ",
          "is more than the limit of 2147483648 (2^31) samples an array may hold"}},
        {"a fine sampling", R"({"start": 30, "nneighbours": 3, "tick": 500, "oversample": 1000000})",
         {"samples of 0.0005 ns (\"tick\" / \"oversample\")"}},
        {"many neighbours", R"({"start": 30, "nneighbours": 100000})",
         {"wire field model: the weighting potentials along the paths of ", " x 4 (wire planes (\"biases\")) x "
          "200003 (wires (\"nneighbours\")) = "}},
        {"the most neighbours", R"({"start": 30, "nneighbours": 2147483647})",
         {"wire field model: the weighting potentials at one point of 4 (wire planes (\"biases\")) x 4294967297 "
          "(wires (\"nneighbours\")) = 1.71799e+10 samples is more than the limit"}},
        {"nticks", R"({"start": 30, "nneighbours": 3, "nticks": 2000000000})",
         {"ModelPlaneImpactResponse: the impact responses of 71 (impact positions (\"nneighbours\")) x "
          "2000000000 (\"nticks\") = 1.42e+11 samples is more than the limit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            model_plane_response(parse_json(c.config));
            ADD_FAILURE() << "accepted";
        }
        catch (const ValueError& e) {
            for (const auto& fragment : c.fragments) {
                EXPECT_NE(message(e).find(fragment), std::string::npos) << fragment << " in\n" << message(e);
            }
        }
    }
}

TEST(ModelPlaneImpactResponse, CollectionUnipolarInductionBipolar)
{
    Configuration cfg;
    cfg["start"] = 30 * mm;
    cfg["nneighbours"] = 3;
    for (int plane : {0, 1, 2}) {
        cfg["plane"] = plane;
        const PlaneResponseData data = model_plane_response(cfg);
        EXPECT_EQ(data.nwires, 7);
        ASSERT_EQ(data.waveforms.size(), 71u);
        const realseq_t& central = data.waveforms[35];
        const float hi = *std::max_element(central.begin(), central.end());
        const float lo = *std::min_element(central.begin(), central.end());
        EXPECT_GT(hi, 0.0f) << "plane " << plane;
        if (plane == 2) {
            EXPECT_GT(lo, -0.05f * hi) << "collection must be unipolar";
            // 14 mV/fC at the peak of a 2 us shaper: a few 1e-3 mV per electron.
            EXPECT_GT(hi, 5e-4f);
            EXPECT_LT(hi, 5e-3f);
        }
        else {
            EXPECT_LT(lo, -0.2f * hi) << "induction plane " << plane << " must be bipolar";
        }
    }
    cfg["plane"] = 3;
    EXPECT_THROW(model_plane_response(cfg), ValueError);
}

// The convolution applies the responses of one side of a wire, mirrored, to
// the other: the default model's waveforms at +x and -x must agree to
// rounding on every plane.
TEST(ModelPlaneImpactResponse, DefaultModelIsMirrorSymmetric)
{
    for (int plane : {0, 1, 2}) {
        Configuration cfg;
        cfg["plane"] = plane;
        const MirrorAsymmetry asym = mirror_asymmetry(model_plane_response(cfg));
        EXPECT_LT(asym.size, 1e-6) << "plane " << plane << " at +-" << asym.position / mm << " mm";
    }
}

// Every electron ends on one collection wire: summed over the wires, a charge
// on a cell boundary (where each side's response carries half) gives what a
// charge over a wire gives. The induction planes collect nothing to compare.
TEST(ModelPlaneImpactResponse, DefaultModelCollectsBoundaryChargeOnce)
{
    for (int plane : {0, 1, 2}) {
        Configuration cfg;
        cfg["plane"] = plane;
        const auto ratio = boundary_collection_ratio(model_plane_response(cfg));
        ASSERT_EQ(ratio.has_value(), plane == 2) << "plane " << plane;
        if (ratio) {
            EXPECT_NEAR(*ratio, 1.0, 1e-3);
        }
    }
}

TEST(ModelPlaneImpactResponse, ResultsDoNotDependOnTheThreadCount)
{
    // Drift paths, weighting potentials and sampled charges.
    const auto geom = default_geometry();
    const FieldResponses one = tarvel_test::with_threads(1, [&] { return compute_field_responses(geom); });
    const FieldResponses four = tarvel_test::with_threads(4, [&] { return compute_field_responses(geom); });
    ASSERT_EQ(one.cells.size(), four.cells.size());
    EXPECT_EQ(one.arrival, four.arrival);
    EXPECT_EQ(one.collected, four.collected);
    for (std::size_t k = 0; k < one.cells.size(); ++k) {
        ASSERT_EQ(one.cells[k].size(), four.cells[k].size());
        for (std::size_t c = 0; c < one.cells[k].size(); ++c) {
            ASSERT_EQ(one.cells[k][c].size(), four.cells[k][c].size());
            for (std::size_t m = 0; m < one.cells[k][c].size(); ++m) {
                EXPECT_TRUE(same_bits(one.cells[k][c][m], four.cells[k][c][m]))
                    << "plane " << k << " cell " << c << " wire " << m;
            }
        }
    }

    // The shaped waveforms of every plane (the field solution is shared by
    // the planes; the shaping runs anew for each).
    Configuration cfg;
    cfg["start"] = 30 * mm;
    cfg["nneighbours"] = 3;
    for (int plane : {0, 1, 2}) {
        cfg["plane"] = plane;
        const PlaneResponseData a = tarvel_test::with_threads(1, [&] { return model_plane_response(cfg); });
        const PlaneResponseData b = tarvel_test::with_threads(4, [&] { return model_plane_response(cfg); });
        ASSERT_EQ(a.waveforms.size(), b.waveforms.size());
        for (std::size_t j = 0; j < a.waveforms.size(); ++j) {
            EXPECT_TRUE(same_bits(a.waveforms[j], b.waveforms[j])) << "plane " << plane << " impact " << j;
        }
    }
}
