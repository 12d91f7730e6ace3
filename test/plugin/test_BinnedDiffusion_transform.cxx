// BinnedDiffusion_transform: depo acceptance, bin ranges, the shared normal
// deviates and the batched sampling kernel.
#include "BinnedDiffusionFixture.h"

#include "Tarvel/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

using namespace DuvIdoriv;
using tarvel_test::capture;
using tarvel_test::StubRandom;
using tarvel_test::PlaneFixture;

namespace {

// ---------------------------------------------------------------- add, ranges

struct AcceptCase {
    const char* what;
    double time, sigma_time, pitch_pos, sigma_pitch;
    bool accepted;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.what; }

class AddTest : public PlaneFixture, public ::testing::WithParamInterface<AcceptCase> {};

// nsigma 3; readout [0, 100 us]; impact binning [-2.5, 97.5] mm.
const AcceptCase accept_cases[] = {
    {"window ends at readout start", -3000, 1000, 40, 1, true},
    {"window ends before readout start", -3000.5, 1000, 40, 1, false},
    {"window starts at readout end", 103000, 1000, 40, 1, true},
    {"window starts after readout end", 103000.5, 1000, 40, 1, false},
    {"point in time at readout end", 100000, 0, 40, 1, true},
    {"point in time just past readout end", std::nextafter(100000.0, 2e5), 0, 40, 1, false},
    {"point in time at readout start", 0, 0, 40, 1, true},
    {"window ends at impact min", 5000, 100, -4.0, 0.5, true},
    {"window ends below impact min", 5000, 100, -4.01, 0.5, false},
    {"window starts at impact max", 5000, 100, 99.0, 0.5, true},
    {"point in pitch below impact min", 5000, 100, -2.6, 0, false},
    {"point in pitch at impact min", 5000, 100, -2.5, 0, true},
};

TEST_P(AddTest, AcceptsWindowsTouchingTheClosedIntervals)
{
    const AcceptCase& c = GetParam();
    BD bd(pimpos, tbins, 3.0);
    EXPECT_EQ(bd.add(depo(c.time, c.pitch_pos, -100), c.sigma_time, c.sigma_pitch), c.accepted);
    EXPECT_EQ(bd.diffusions().size(), c.accepted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Windows, AddTest, ::testing::ValuesIn(accept_cases));

TEST_F(PlaneFixture, ZeroChargeDepoIsAccepted)
{
    BD bd(pimpos, tbins);
    EXPECT_TRUE(bd.add(depo(5000, 40, 0), 1000, 1));
}

TEST_F(PlaneFixture, DeposWithUnusableValuesAreRefusedAndCounted)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double time, pitch_pos, charge, sigma_time, sigma_pitch;
        std::string fault;
    };
    const Case cases[] = {
        {nan, 40, -100, 1000, 1, "time is nan"},
        {5000, nan, -100, 1000, 1, "z is nan"},
        {5000, 40, -inf, 1000, 1, "charge is -inf"},
        {5000, 40, -1e36, 1000, 1, "charge -1e+36 is beyond +-1e+15 electrons"},
        {5000, 40, -100, nan, 1, "widths are not finite: nan ns x 1 mm"},
        {5000, 40, -100, 1000, inf, "widths are not finite: 1000 ns x inf mm"},
    };
    for (const Case& c : cases) {
        BD bd(pimpos, tbins);
        EXPECT_FALSE(bd.add(depo(c.time, c.pitch_pos, c.charge), c.sigma_time, c.sigma_pitch)) << c.fault;
        EXPECT_TRUE(bd.add(depo(5000, 40, -1e15), 1000, 1)) << "the bound itself is accepted";
        EXPECT_FALSE(bd.add(depo(c.time, c.pitch_pos, c.charge), c.sigma_time, c.sigma_pitch));
        EXPECT_EQ(bd.rejected().count, 2u) << c.fault;
        EXPECT_EQ(bd.rejected().first_fault, c.fault);
        EXPECT_EQ(bd.diffusions().size(), 1u);
    }
    // Negative widths come from the depo's own extents.
    BD bd(pimpos, tbins);
    EXPECT_FALSE(bd.add(std::make_shared<Tarvel::SimpleDepo>(5000, Tarvel::Point(0, 0, 40), -100, nullptr,
                                                             -2.0, 0.0), 1000, 1));
    EXPECT_EQ(bd.rejected().first_fault, "longitudinal extent is negative (-2)");
}

TEST_F(PlaneFixture, RangesWithoutDeposAreThoseOfZero)
{
    BD bd(pimpos, tbins);
    EXPECT_EQ(bd.time_range(), std::make_pair(0.0, 0.0));
    EXPECT_EQ(bd.pitch_range(), std::make_pair(0.0, 0.0));
    EXPECT_EQ(bd.time_bin_range(), std::make_pair(0, 1));
    // Pitch 0 lies in impact bin 5 (the binning starts at -2.5 mm).
    EXPECT_EQ(bd.impact_bin_range(), std::make_pair(5, 6));
}

TEST_F(PlaneFixture, RangesSpanAllDeposAndClipToTheBinnings)
{
    BD bd(pimpos, tbins);
    ASSERT_TRUE(bd.add(depo(20000, 30, -1), 1000, 1.0));
    ASSERT_TRUE(bd.add(depo(40000, 50, -1), 2000, 0.5));
    EXPECT_EQ(bd.time_range(), std::make_pair(17000.0, 46000.0));
    EXPECT_EQ(bd.pitch_range(), std::make_pair(27.0, 51.5));
    EXPECT_EQ(bd.time_bin_range(), std::make_pair(34, 93));
    EXPECT_EQ(bd.impact_bin_range(), std::make_pair(59, 109));
    EXPECT_EQ(bd.time_bin_range(1.0), std::make_pair(38, 85));

    ASSERT_TRUE(bd.add(depo(500, 0, -1), 1000, 2.0));     // reaches below both starts
    ASSERT_TRUE(bd.add(depo(99900, 96, -1), 1000, 2.0));  // and past both ends
    EXPECT_EQ(bd.time_bin_range(), std::make_pair(0, tbins.nbins()));
    EXPECT_EQ(bd.impact_bin_range(), std::make_pair(0, pimpos.impact_binning().nbins()));
}

// ----------------------------------------------------------------- deviates

// The deviates are fixed for a given thread count, so a statistic either
// passes or fails for good; five standard errors keep a correct generator
// from failing any of the checks below by chance (about 1 in 10^6 each).
constexpr double k_errors = 5;
// Large enough that a bias of 0.2 % in the variance or of 4 % in a
// three-sigma tail fails.
constexpr std::size_t k_sample = std::size_t(1) << 24;
// Deviates per work item of the fill; item i comes from generator state
// i mod (number of states).
constexpr std::size_t k_item = 256;

/// The first n shared deviates, readable on the host.
Kokkos::View<const double*, Kokkos::HostSpace> leading_deviates(const BinnedDiffusion_transform& bd,
                                                                std::size_t n)
{
    const auto prefix = Kokkos::subview(bd.normals(), std::make_pair(std::size_t(0), n));
    return Kokkos::create_mirror_view_and_copy(Kokkos::HostSpace(), prefix);
}

TEST_F(PlaneFixture, DeviatesAreFiniteStandardNormals)
{
    BD bd(pimpos, tbins);
    const Kokkos::View<double*> normals = bd.normals();
    ASSERT_EQ(normals.extent(0), MAX_RANDOM_LENGTH);
    long nonfinite = 0;
    Kokkos::parallel_reduce(
        "count_nonfinite", normals.extent(0),
        KOKKOS_LAMBDA(const std::size_t i, long& n) { n += std::isfinite(normals(i)) ? 0 : 1; },
        nonfinite);
    EXPECT_EQ(nonfinite, 0);

    const auto x = leading_deviates(bd, k_sample);
    const double n = double(k_sample);
    double sum = 0, sum2 = 0;
    for (std::size_t i = 0; i < k_sample; ++i) {
        sum += x(i);
        sum2 += x(i) * x(i);
    }
    // Var(x) = 1 and Var(x^2) = 2 for a standard normal.
    EXPECT_NEAR(sum / n, 0.0, k_errors / std::sqrt(n));
    EXPECT_NEAR(sum2 / n, 1.0, k_errors * std::sqrt(2 / n));

    // Each tail on its own, so that a skewed or truncated distribution shows.
    for (const double t : {1.0, 2.0, 3.0, 4.0}) {
        std::size_t above = 0, below = 0;
        for (std::size_t i = 0; i < k_sample; ++i) {
            above += x(i) > t;
            below += x(i) < -t;
        }
        const double p = 0.5 * std::erfc(t / std::sqrt(2.0));
        const double se = std::sqrt(p * (1 - p) / n);
        EXPECT_NEAR(above / n, p, k_errors * se) << "P(x > " << t << ")";
        EXPECT_NEAR(below / n, p, k_errors * se) << "P(x < -" << t << ")";
    }
}

// Deviates the fill makes together must still be independent: the two members
// of a pair (which share one radius), the same position in neighbouring work
// items (from different generator states) and in items nstates apart
// (consecutive items of one state). A reused draw, or a generator state that
// is duplicated or starts over, shows here.
TEST_F(PlaneFixture, DeviatesAreUncorrelatedWithinPairsAndAcrossWorkItems)
{
    BD bd(pimpos, tbins);
    const auto x = leading_deviates(bd, k_sample);

    // For independent standard normals x, y: E[xy] = 0 with Var 1, and
    // E[(x^2 - 1)(y^2 - 1)] = 0 with Var 4.
    const auto check_lag = [&](std::size_t lag, std::size_t stride, const std::string& what) {
        double prod = 0, prod2 = 0;
        std::size_t m = 0;
        for (std::size_t i = 0; i + lag < k_sample; i += stride, ++m) {
            const double a = x(i), b = x(i + lag);
            prod += a * b;
            prod2 += (a * a - 1) * (b * b - 1);
        }
        EXPECT_NEAR(prod / m, 0.0, k_errors / std::sqrt(double(m))) << what;
        EXPECT_NEAR(prod2 / m, 0.0, 2 * k_errors / std::sqrt(double(m))) << what << ", squares";
    };
    const std::size_t nstates = std::size_t(Kokkos::DefaultExecutionSpace().concurrency());
    ASSERT_LT(2 * nstates * k_item, k_sample);
    check_lag(1, 2, "members of a pair");
    check_lag(k_item, 1, "neighbouring work items");
    if (nstates > 1) check_lag(nstates * k_item, 1, "consecutive work items of one state");
}

TEST_F(PlaneFixture, ObjectsShareDeviatesEqualToAFreshFill)
{
    BD first(pimpos, tbins);
    BD second(pimpos, tbins);
    EXPECT_EQ(first.normals().data(), second.normals().data());

    // A fresh fill of a shorter buffer gives exactly the leading values.
    const std::size_t n = 64 * 256 * std::size_t(Kokkos::DefaultExecutionSpace().concurrency());
    Kokkos::View<double*> fresh("fresh_normals", n);
    fill_normal_deviates(fresh);
    auto shared = Kokkos::subview(first.normals(), std::make_pair(std::size_t(0), n));
    long differ = 0;
    Kokkos::parallel_reduce(
        "count_differ", n,
        KOKKOS_LAMBDA(const std::size_t i, long& d) { d += fresh(i) == shared(i) ? 0 : 1; },
        differ);
    EXPECT_EQ(differ, 0);

    EXPECT_THROW(fill_normal_deviates(Kokkos::View<double*>("odd", 300)), Tarvel::ValueError);
}

// ------------------------------------------------------------------- kernel

/// Stage records into one batch, sample it, and return every slot's elements.
std::vector<std::vector<float>> sample(BinnedDiffusion_transform& bd,
                                       const std::vector<GaussianDiffusion::pointer>& records,
                                       tarvel_test::Captured* text = nullptr)
{
    std::vector<std::vector<float>> slots;
    const auto got = capture([&] {
        int max_patch_size = 0;
        const unsigned long n = bd.stage_batch(records, max_patch_size);
        bd.set_sampling_bat(n, max_patch_size);
        for (unsigned long k = 0; k < n; ++k) slots.push_back(bd.slot_patch(k));
    });
    if (text) *text = got;
    return slots;
}

double sum_of(const std::vector<float>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

TEST_F(PlaneFixture, OneBinPatchHoldsTheChargeMagnitude)
{
    BD bd(pimpos, tbins);
    for (double q : {-1234.5, 0.3, 7e6}) bd.add(depo(10250, 11.0, q), 0, 0);
    const auto slots = sample(bd, bd.diffusions());
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0], std::vector<float>{1234.5f});
    EXPECT_EQ(slots[1], std::vector<float>{0.3f});
    EXPECT_EQ(slots[2], std::vector<float>{7e6f});
}

TEST_F(PlaneFixture, OppositeChargesGiveTheSamePatch)
{
    for (const bool fluctuate : {false, true}) {
        const auto rng = fluctuate ? std::make_shared<StubRandom>() : nullptr;
        BD negative(pimpos, tbins, 3.0, rng);
        BD positive(pimpos, tbins, 3.0, rng);
        negative.add(depo(30000, 40, -5000), 800, 1.2);
        positive.add(depo(30000, 40, 5000), 800, 1.2);
        const auto got = sample(negative, negative.diffusions());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_GT(got[0].size(), 10u);
        EXPECT_NEAR(sum_of(got[0]), 5000, 5000 * 1e-5);
        EXPECT_EQ(got, sample(positive, positive.diffusions())) << "fluctuate " << fluctuate;
    }
}

TEST_F(PlaneFixture, FluctuationMovesCellsButKeepsTheTotal)
{
    BD plain(pimpos, tbins);
    BD fluct(pimpos, tbins, 3.0, std::make_shared<StubRandom>());
    for (BD* bd : {&plain, &fluct}) bd->add(depo(30000, 40, -20000), 800, 1.2);
    const auto expected = sample(plain, plain.diffusions());
    const auto got = sample(fluct, fluct.diffusions());
    ASSERT_EQ(got[0].size(), expected[0].size());
    EXPECT_NE(got[0], expected[0]);
    EXPECT_NEAR(sum_of(got[0]), 20000, 20000 * 1e-5);
    for (float v : got[0]) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(PlaneFixture, ChargeBeyondTheIntRangeIsStillFluctuated)
{
    BD plain(pimpos, tbins);
    BD fluct(pimpos, tbins, 3.0, std::make_shared<StubRandom>());
    for (BD* bd : {&plain, &fluct}) bd->add(depo(30000, 40, -3e9), 800, 1.2);
    const auto expected = sample(plain, plain.diffusions());
    const auto got = sample(fluct, fluct.diffusions());
    ASSERT_EQ(got[0].size(), expected[0].size());
    EXPECT_NEAR(sum_of(got[0]), 3e9, 3e9 * 1e-5);
    // The largest cells hold some 1e8 electrons: binomial spreads of about 1e4,
    // far above the float rounding of an unfluctuated copy.
    double largest_shift = 0;
    for (std::size_t i = 0; i < got[0].size(); ++i) {
        largest_shift = std::max(largest_shift, std::fabs(double(got[0][i]) - expected[0][i]));
    }
    EXPECT_GT(largest_shift, 1000.0);
}

TEST_F(PlaneFixture, FluctuatedChargeBelowOneElectronGivesZeros)
{
    BD bd(pimpos, tbins, 3.0, std::make_shared<StubRandom>());
    bd.add(depo(30000, 40, -0.6), 800, 1.2);
    const auto slots = sample(bd, bd.diffusions());
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0], std::vector<float>(slots[0].size(), 0.0f));
}

TEST_F(PlaneFixture, WindowWithoutWeightGivesZerosNotNan)
{
    // At 40 sigma the window reaches the readout, but the ticks inside it lie
    // 30 sigma and more from the centre, where the bin integrals are exactly 0.
    BD bd(pimpos, tbins, 40.0, std::make_shared<StubRandom>());
    ASSERT_TRUE(bd.add(depo(tbins.max() + 30 * 100, 40, -1000), 100, 1.0));
    const auto slots = sample(bd, bd.diffusions());
    ASSERT_EQ(slots.size(), 1u);
    ASSERT_FALSE(slots[0].empty());
    EXPECT_EQ(slots[0], std::vector<float>(slots[0].size(), 0.0f));
}

TEST_F(PlaneFixture, EmptySlotLeavesItsNeighboursUnchanged)
{
    BD with_gap(pimpos, tbins);
    with_gap.add(depo(30000, 40, -3000), 800, 1.2);
    with_gap.add(depo(tbins.max(), 40, -3000), 0, 1.2);  // accepted, but no tick
    with_gap.add(depo(60000, 20, -2000), 1500, 0.7);
    BD without(pimpos, tbins);
    without.add(depo(30000, 40, -3000), 800, 1.2);
    without.add(depo(60000, 20, -2000), 1500, 0.7);

    tarvel_test::Captured text;
    const auto got = sample(with_gap, with_gap.diffusions(), &text);
    const auto expected = sample(without, without.diffusions());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[1].empty());
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(got[2], expected[1]);
    EXPECT_NE(text.err.find("no time bins"), std::string::npos);
}

TEST_F(PlaneFixture, ZeroSlotsRunNothing)
{
    BD bd(pimpos, tbins);
    tarvel_test::Captured text;
    EXPECT_TRUE(sample(bd, {}, &text).empty());
    EXPECT_EQ(text.out, "Max Patch size : 0\n");
    EXPECT_THROW(bd.set_sampling_bat(1, 0), Tarvel::ValueError);
    EXPECT_THROW(bd.slot_patch(0), Tarvel::ValueError);
}

TEST_F(PlaneFixture, RecordStagedTwiceGetsAnEmptySlot)
{
    BD bd(pimpos, tbins);
    bd.add(depo(30000, 40, -3000), 800, 1.2);
    const auto record = bd.diffusions().front();
    tarvel_test::Captured text;
    const auto slots = sample(bd, {record, record}, &text);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_NEAR(sum_of(slots[0]), 3000, 3000 * 1e-5);
    EXPECT_TRUE(slots[1].empty());
    EXPECT_NE(text.err.find("DuvIdoriv::GaussianDiffusion: patch size= 0 , diff number:1\n"),
              std::string::npos);
    EXPECT_NE(text.out.find("Max Patch size : " + std::to_string(slots[0].size()) + "\n"),
              std::string::npos);
}

TEST_F(PlaneFixture, BatchLimitsAreEnforced)
{
    BD bd(pimpos, tbins);
    BD::BatchCapacity too_small;
    too_small.patch_elements = 20;
    bd.set_batch_capacity(too_small);
    bd.add(depo(30000, 40, -3000), 800, 1.2);  // 16 impact bins x 10 ticks
    int max_patch_size = 0;
    try {
        bd.stage_batch(bd.diffusions(), max_patch_size);
        FAIL() << "a record larger than the batch was staged";
    } catch (const Tarvel::ValueError& e) {
        const std::string msg = Tarvel::message(e);
        EXPECT_NE(msg.find("record larger than a whole sampling batch"), std::string::npos) << msg;
        EXPECT_NE(msg.find("20 patch elements"), std::string::npos) << msg;
        EXPECT_NE(msg.find("16 impact bins x 10 ticks"), std::string::npos) << msg;
    }

    BD::BatchCapacity zero_slots;
    zero_slots.patches = 0;
    EXPECT_THROW(bd.set_batch_capacity(zero_slots), Tarvel::ValueError);
    BD::BatchCapacity beyond_deviates;
    beyond_deviates.patch_elements = MAX_RANDOM_LENGTH + 1;
    EXPECT_THROW(bd.set_batch_capacity(beyond_deviates), Tarvel::ValueError);
}

}  // namespace
