// The rules the sampling paths share: the window of a record and the share
// of its charge within the binning, the binomial trials of a charge and the normal approximation of one cell's draw; and
// charges beyond the int range on the paths that count trials.
#include "BinnedDiffusionFixture.h"

#include "TestHelpers.h"

// Private to the plugin, so reached through the source tree.
#include "../../src/detail/SamplingRules.h"

#include "Tarvel/SimpleDepo.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace DuvIdoriv;
using detail::axis_share;
using detail::axis_window;
using detail::binomial_trials;
using detail::binomial_trials_as_int;
using detail::fluctuated_cell;
using tarvel_test::capture;

namespace {

const Tarvel::Binning tbin(100, 0.0, 100 * 500.0);  // 500 ns ticks
const Tarvel::Binning pbin(60, -30.0, 30.0);        // 1 mm impact bins
constexpr double nsigma = 3.0;
constexpr double inf = std::numeric_limits<double>::infinity();

GaussianDiffusion record(double t_center, double t_sigma, double p_center, double p_sigma,
                         double charge)
{
    auto depo = std::make_shared<Tarvel::SimpleDepo>(t_center, Tarvel::Point(0, 0, p_center), charge);
    return GaussianDiffusion(depo, GausDesc(t_center, t_sigma), GausDesc(p_center, p_sigma));
}

/// A record spread over 10 impact bins x 11 ticks.
GaussianDiffusion spread_record(double charge) { return record(20300.0, 800.0, 2.4, 1.5, charge); }

std::vector<double> cells(const GaussianDiffusion::patch_t& patch)
{
    return {patch.data(), patch.data() + patch.size()};
}

// ------------------------------------------------------------------ window

struct WindowCase {
    const char* what;
    double center, sigma;
    int first, count;
    double share;  ///< of the 3 sigma interval within the binning: Phi differences over Phi(3) - Phi(-3)
};

// Ticks of 500 ns from 0 (up to 50 us) reached by the 3 sigma interval.
const WindowCase window_cases[] = {
    {"inside", 20300, 800, 35, 11, 1.0},
    {"inside, ending at the far end", 48500, 500, 94, 6, 1.0},
    {"clipped at the start", 300, 400, 0, 4, 0.7741126960006841},  // Phi(-0.75) to Phi(3)
    {"centred on the start", 0, 500, 0, 4, 0.5},
    {"one sigma beyond the far end", 50500, 500, 98, 2, 0.15773119796715201},  // Phi(-3) to Phi(-1)
    {"wider than the binning", 25000, 1e5, 0, 100, 0.19794706808098636},       // Phi(-0.25) to Phi(0.25)
    {"ending at the start", -1500, 500, 0, 1, 0.0},
    {"below the start (negative raw count)", -5000, 500, 0, 0, 0.0},
    {"starting at the far end", 51500, 500, 100, 0, 0.0},
    {"beyond the far end", 60000, 500, 117, 0, 0.0},
    {"point source", 1234, 0, 2, 1, 1.0},
};

TEST(SamplingWindow, ReachesTheBinsItsIntervalTouches)
{
    for (const auto& c : window_cases) {
        const GausDesc desc(c.center, c.sigma);
        const detail::AxisWindow w = axis_window(desc, tbin, nsigma);
        EXPECT_EQ(w.lo, c.center - 3 * c.sigma) << c.what;
        EXPECT_EQ(w.hi, c.center + 3 * c.sigma) << c.what;
        EXPECT_EQ(w.first, c.first) << c.what;
        EXPECT_EQ(w.count, c.count) << c.what;
    }
}

// A record away from the edges keeps its charge to the bit; one reaching
// beyond keeps the Gaussian's share within.
TEST(SamplingWindow, ShareOfTheIntervalWithinTheBinning)
{
    for (const auto& c : window_cases) {
        const double share = axis_share(GausDesc(c.center, c.sigma), tbin, nsigma);
        if (c.share == 1.0 || c.share == 0.0) {
            EXPECT_EQ(share, c.share) << c.what;
        }
        else {
            EXPECT_NEAR(share, c.share, 1e-14) << c.what;
        }
    }
}

TEST(SamplingWindow, RecordStagesTheWindowItReaches)
{
    const detail::AxisWindow pitch = axis_window(GausDesc(2.4, 1.5), pbin, nsigma);
    ASSERT_EQ(pitch.count, 10);
    for (const auto& c : window_cases) {
        auto rec = record(c.center, c.sigma, 2.4, 1.5, -3000.0);
        std::vector<double> p_vecs(64), t_vecs(128), charges(1);
        std::vector<std::uint64_t> p_idx(2, 0), t_idx(2, 0), patch_idx(2, 0);
        int patch_size = -1;
        capture([&] {
            rec.set_sampling_pre(0, patch_size, p_vecs.data(), t_vecs.data(), charges.data(),
                                 p_idx.data(), t_idx.data(), patch_idx.data(), tbin, pbin,
                                 nsigma);
        });
        EXPECT_EQ(rec.toffset_bin(), c.first) << c.what;
        const std::uint64_t ncells = c.count == 0 ? 0 : std::uint64_t(c.count * pitch.count);
        EXPECT_EQ(patch_idx[1], ncells) << c.what;
        EXPECT_EQ(rec.patch().size(), Eigen::Index(ncells)) << c.what;
        if (c.count > 0) {
            EXPECT_EQ(rec.poffset_bin(), pitch.first) << c.what;
            EXPECT_EQ(rec.patch().cols(), c.count) << c.what;
            EXPECT_NEAR(charges[0], -3000.0 * c.share, 1e-10) << c.what;
        }
    }
}

class BatchWindows : public tarvel_test::PlaneFixture {};

// A batch whose limits are exactly the windows of its records takes them all
// in one go: the planning counts what the records stage, and no more.
TEST_F(BatchWindows, PlannedSlotsAreTheStagedWindows)
{
    BD bd(pimpos, tbins);
    bd.add(depo(30000, 40, -3000), 800, 1.2);
    bd.add(depo(tbins.max(), 40, -3000), 0, 1.2);  // accepted, but reaches no tick
    bd.add(depo(600, -2.0, 5000), 900, 0.7);       // clipped at both starts
    bd.add(depo(99000, 60, 2000), 700, 0.0);       // clipped at the far end in time
    const auto& records = bd.diffusions();
    ASSERT_EQ(records.size(), 4u);

    BD::BatchCapacity exact{0, 0, 0, 0};
    std::vector<std::size_t> slot_sizes;
    for (const auto& rec : records) {
        const auto t = axis_window(rec->time_desc(), tbins, bd.get_nsigma());
        const auto p = axis_window(rec->pitch_desc(), pimpos.impact_binning(), bd.get_nsigma());
        const bool empty = t.count == 0 || p.count == 0;
        exact.patches += 1;
        exact.pitch_weights += empty ? 0 : std::size_t(p.count);
        exact.time_weights += empty ? 0 : std::size_t(t.count);
        slot_sizes.push_back(empty ? 0 : std::size_t(p.count * t.count));
        exact.patch_elements += slot_sizes.back();
    }
    ASSERT_EQ(slot_sizes[1], 0u);
    bd.set_batch_capacity(exact);

    int max_patch_size = 0;
    unsigned long nslots = 0;
    capture([&] { nslots = bd.stage_batch(records, max_patch_size); });
    ASSERT_EQ(nslots, records.size());
    for (unsigned long k = 0; k < nslots; ++k) {
        EXPECT_EQ(bd.slot_patch(k).size(), slot_sizes[k]) << k;
    }
}

// ------------------------------------------------------------------ trials

TEST(BinomialTrials, WholeElectronsOfTheMagnitude)
{
    struct Case {
        double charge, trials;
    };
    const Case cases[] = {
        {0.0, 0.0},
        {0.6, 0.0},
        {-0.6, 0.0},
        {20000.7, 20000.0},
        {-20000.7, 20000.0},
        {2147483647.9, 2147483647.0},
        {2147483648.5, 2147483648.0},
        {-3e9 - 0.5, 3e9},
        {1e300, 1e300},
        {-inf, inf},
    };
    for (const Case c : cases) EXPECT_EQ(binomial_trials(c.charge), c.trials) << c.charge;
}

// Below 2^31 the trials are what truncating |charge| to an int gave, so
// every sampled patch keeps its value.
TEST(BinomialTrials, BelowTheIntRangeEqualTheIntTruncation)
{
    std::mt19937_64 gen(17);
    std::uniform_real_distribution<double> magnitude(0.0, 2147483647.99);
    for (int i = 0; i < 10000; ++i) {
        const double q = magnitude(gen);
        ASSERT_EQ(binomial_trials(q), double(int(q))) << q;
        ASSERT_EQ(binomial_trials(-q), double(int(q))) << q;
    }
}

TEST(BinomialTrials, AsIntClampBeyondTheIntRange)
{
    struct Case {
        double trials;
        int as_int;
    };
    const Case cases[] = {
        {0.0, 0},
        {20000.0, 20000},
        {2147483646.0, 2147483646},
        {2147483647.0, INT_MAX},
        {3e9, INT_MAX},
        {inf, INT_MAX},
        {std::nan(""), INT_MAX},
    };
    for (const Case c : cases) EXPECT_EQ(binomial_trials_as_int(c.trials), c.as_int) << c.trials;
}

// ---------------------------------------------------------- fluctuated cell

TEST(FluctuatedCell, MeanPlusDeviateBinomialSigmas)
{
    struct Case {
        const char* what;
        double expected, charge_abs, trials, deviate, value;
    };
    const Case cases[] = {
        {"no deviate gives the mean", 250, 1000, 1000, 0, 250},
        {"one sigma up", 250, 1000, 1000, 1, 250 + std::sqrt(1000 * 0.25 * 0.75)},
        {"the trials set the mean and the spread", 400, 1000, 500, -2,
         200 - 2 * std::sqrt(500 * 0.4 * 0.6)},
        {"the whole charge in one cell has no spread", 1000, 1000, 1000, 3, 1000},
        {"an empty cell stays empty", 0, 1000, 1000, 5, 0},
        {"p rounded above 1 has no spread", std::nextafter(1000.0, 2000.0), 1000, 1000, 1.5,
         1000},
        {"trials beyond the int range", 1.5e9, 3e9, 3e9, 1, 1.5e9 + std::sqrt(3e9 * 0.25)},
    };
    for (const Case c : cases) {
        const double got = fluctuated_cell(c.expected, c.charge_abs, c.trials, c.deviate);
        EXPECT_TRUE(std::isfinite(got)) << c.what;
        EXPECT_NEAR(got, c.value, 1e-9 * std::max(1.0, c.value)) << c.what;
    }
}

// A charge below one electron has no trials, and every draw is 0: also where
// the charge is 0 in the precision of the computation (a float holds no
// charge below 1e-45, which a short electron lifetime easily gives).
TEST(FluctuatedCell, NoTrialsGiveZeroWhateverTheCharge)
{
    struct Case {
        const char* what;
        double expected, charge_abs;
    };
    const Case cases[] = {
        {"below one electron", 0.15, 0.6},
        {"a float's smallest charge", 1e-45, 1.4e-45},
        {"below a float's range", 1e-60, 1e-50},
        {"no charge", 0, 0},
    };
    for (const Case c : cases) {
        for (const double deviate : {-3.0, 0.0, 2.5}) {
            EXPECT_EQ(fluctuated_cell(c.expected, c.charge_abs, 0.0, deviate), 0.0) << c.what << ", double";
            EXPECT_EQ(fluctuated_cell<float>(float(c.expected), float(c.charge_abs), 0.0f, float(deviate)), 0.0f)
                << c.what << ", float";
        }
    }
}

// ------------------------------------------- charges beyond the int range

/// Draws the truncated mean of every binomial and remembers its trials.
class TrialsRecorder : public tarvel_test::StubRandom {
public:
    int binomial(int trials, double p) override
    {
        trials_seen.push_back(trials);
        return StubRandom::binomial(trials, p);
    }
    std::vector<int> trials_seen;
};

TEST(ChargeBeyondTheIntRange, HostSamplingDrawsClampedTrialsAndKeepsTheCharge)
{
    const double charge = -3e9;
    auto rng = std::make_shared<TrialsRecorder>();
    auto rec = spread_record(charge);
    capture([&] { rec.set_sampling(tbin, pbin, nsigma, rng); });
    ASSERT_EQ(rng->trials_seen.size(), std::size_t(rec.patch().size()));
    for (int trials : rng->trials_seen) ASSERT_EQ(trials, INT_MAX);
    EXPECT_TRUE(rec.patch().isFinite().all());
    EXPECT_NEAR(rec.patch().sum(), charge, std::abs(charge) * 1e-5);
}

TEST(ChargeBeyondTheIntRange, ViewSamplingFluctuatesWithItsTrials)
{
    const double charge = 3e9;
    Kokkos::View<float*> patch("test_patch", 1024);
    Kokkos::View<double*> normals("test_normals", 1024);
    Kokkos::View<double*> ptvecs("test_ptvecs", 256);
    std::vector<double> ptvecs_h(256);
    const auto sample = [&](GaussianDiffusion& rec, Tarvel::IRandom::pointer rng) {
        capture([&] {
            rec.set_sampling(patch, normals, ptvecs, ptvecs_h.data(), tbin, pbin, nsigma, rng);
        });
        return cells(rec.patch());
    };
    auto plain_rec = spread_record(charge);
    const std::vector<double> plain = sample(plain_rec, nullptr);
    Kokkos::deep_copy(normals, 1.0);
    auto moved_rec = spread_record(-charge);
    const std::vector<double> moved = sample(moved_rec, std::make_shared<tarvel_test::StubRandom>());

    // Every cell moves up by one binomial sigma of 3e9 trials, then the patch
    // is scaled back to the charge: shifts of some 1e-4, far above the float
    // rounding and far below what more trials would give.
    ASSERT_EQ(moved.size(), plain.size());
    const double trials = 3e9;
    std::vector<double> expected(plain.size());
    double total = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const double p = plain[i] / charge;
        expected[i] = plain[i] + std::sqrt(trials * p * (1 - p));
        total += expected[i];
    }
    for (double& e : expected) e *= charge / total;
    EXPECT_TRUE(tarvel_test::all_close(moved, expected, 1e-5));
    EXPECT_FALSE(tarvel_test::all_close(moved, plain, 1e-5));
}

}  // namespace
