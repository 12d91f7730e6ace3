// GaussianDiffusion: host sampling with binomial fluctuation, sampling with
// kernels over caller-provided views, and staging into the slots of a batch.
#include "TarvelDuvIdoriv/GaussianDiffusion.h"

#include "CaptureStreams.h"
#include "TestHelpers.h"

#include "Tarvel/IRandom.h"
#include "Tarvel/SimpleDepo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace DuvIdoriv;
using tarvel_test::all_close;
using tarvel_test::capture;

namespace {

const Tarvel::Binning tbin(100, 0.0, 100 * 500.0);  // 500 ns ticks
// Impact bin i starts at i - 30, so bin 30 starts at pitch 0 and bin 33 at 3.
const Tarvel::Binning pbin(60, -30.0, 30.0);        // 1 mm impact bins
constexpr double nsigma = 3.0;
// Values of the weight strategy argument: constant stores one half for every pitch row, linear
// stores the weights of GausDesc::weight().
constexpr unsigned int constant_weights = 1, linear_weights = 2;

/// Binomial draws from a seeded generator, each one recorded.
class RecordingRandom : public Tarvel::IRandom {
public:
    struct Draw {
        int trials;
        double p;
        int number;
    };

    explicit RecordingRandom(unsigned int seed) : m_gen(seed) {}
    int binomial(int trials, double p) override
    {
        // std::binomial_distribution requires p within [0, 1], and a p computed from rounded cells
        // can fall slightly outside. The clamped value is the one recorded.
        p = std::clamp(p, 0.0, 1.0);
        const int number = std::binomial_distribution<int>(trials, p)(m_gen);
        draws.push_back({trials, p, number});
        return number;
    }
    // This and the two draws below are not recorded, so an empty draws vector only shows that no
    // binomial was drawn.
    int poisson(double mean) override { return std::poisson_distribution<int>(mean)(m_gen); }
    double normal(double mean, double sigma) override
    {
        return std::normal_distribution<double>(mean, sigma)(m_gen);
    }
    double uniform(double begin, double end) override
    {
        return std::uniform_real_distribution<double>(begin, end)(m_gen);
    }
    void seed(unsigned long long value) override { m_gen.seed(value); }

    // Kept in call order, which lets a test match the k-th draw with the k-th cell.
    std::vector<Draw> draws;

private:
    std::mt19937 m_gen;
};

GaussianDiffusion record(double t_center, double t_sigma, double p_center, double p_sigma,
                         double charge)
{
    // The pitch centre goes into the third coordinate of the point. Both centres are also given to
    // the GausDesc objects, so deposition and shapes agree.
    auto depo = std::make_shared<Tarvel::SimpleDepo>(t_center, Tarvel::Point(0, 0, p_center), charge);
    return GaussianDiffusion(depo, GausDesc(t_center, t_sigma), GausDesc(p_center, p_sigma));
}

/// A record spread over about 10 x 10 cells.
GaussianDiffusion spread_record(double charge)
{
    // At 3 sigma the windows are [17900, 22700] in time and [-2.1, 6.9] in pitch, inside both
    // binnings, so no charge is lost by clipping.
    return record(20300.0, 800.0, 2.4, 1.5, charge);
}

// Runs the overload that needs no views and returns what it printed. Without a generator the patch
// is not fluctuated.
tarvel_test::Captured host_sample(GaussianDiffusion& rec, Tarvel::IRandom::pointer rng = nullptr,
                                  unsigned int weightstrat = linear_weights)
{
    return capture([&] { rec.set_sampling(tbin, pbin, nsigma, rng, weightstrat); });
}

std::vector<float> cells(const GaussianDiffusion::patch_t& patch)
{
    // A copy in storage order, so it can still be compared after the record is cleared or sampled
    // again.
    return {patch.data(), patch.data() + patch.size()};
}

/// Caller-owned views and staging array of the view-based sampling.
struct Views {
    // Kokkos has to be initialised before a Views object is constructed, because these members
    // allocate at once. The sizes must cover the largest patch a test samples.
    Kokkos::View<float*> patch{"test_patch", 1024};
    Kokkos::View<double*> normals{"test_normals", 1024};
    Kokkos::View<double*> ptvecs{"test_ptvecs", 256};
    // Host-side array handed over as a bare pointer, so its length has to be kept in step with
    // ptvecs by hand.
    std::vector<double> ptvecs_h = std::vector<double>(256);

    tarvel_test::Captured sample(GaussianDiffusion& rec, Tarvel::IRandom::pointer rng = nullptr)
    {
        return capture([&] {
            rec.set_sampling(patch, normals, ptvecs, ptvecs_h.data(), tbin, pbin, nsigma, rng,
                             linear_weights);
        });
    }
    // Gives every cell the same deviate.
    void set_normals(double value) { Kokkos::deep_copy(normals, value); }
    void set_random_normals(unsigned int seed)
    {
        // The view may live in device memory, so the values are generated in a host mirror and
        // then copied over.
        auto h = Kokkos::create_mirror_view(normals);
        std::mt19937 gen(seed);
        std::normal_distribution<double> normal;
        for (std::size_t i = 0; i < h.extent(0); ++i) h(i) = normal(gen);
        Kokkos::deep_copy(normals, h);
    }
};

/// Staging arrays of a small batch.
struct Batch {
    // The -1 fill marks elements that staging has not written.
    std::vector<double> p_vecs = std::vector<double>(256, -1);
    std::vector<double> t_vecs = std::vector<double>(256, -1);
    std::vector<double> charges = std::vector<double>(8, -1);
    // One element more than the eight slots: slot i spans from element i to element i + 1. The
    // zero in element 0 is the start of the first slot.
    std::vector<std::uint64_t> p_idx = std::vector<std::uint64_t>(9, 0);
    std::vector<std::uint64_t> t_idx = std::vector<std::uint64_t>(9, 0);
    std::vector<std::uint64_t> patch_idx = std::vector<std::uint64_t>(9, 0);
    int patch_size = -1;

    // Slots have to be staged in ascending order, because a slot starts where the index arrays say
    // the one before it ended.
    tarvel_test::Captured stage(GaussianDiffusion& rec, int slot)
    {
        return capture([&] {
            rec.set_sampling_pre(slot, patch_size, p_vecs.data(), t_vecs.data(), charges.data(),
                                 p_idx.data(), t_idx.data(), patch_idx.data(), tbin, pbin, nsigma,
                                 nullptr, linear_weights);
        });
    }
};

}  // namespace

TEST(GaussianDiffusionHost, PointSourceGivesOneCellHoldingTheCharge)
{
    auto rec = record(1234.0, 0.0, 3.3, 0.0, -5000.0);
    const auto streams = host_sample(rec);
    EXPECT_EQ(streams.err, "");
    ASSERT_EQ(rec.patch().rows(), 1);
    ASSERT_EQ(rec.patch().cols(), 1);
    // The host patch keeps the sign of the charge, unlike the patch of the view-based sampling.
    EXPECT_EQ(rec.patch()(0, 0), -5000.0f);
    // 1234 / 500 = 2.47 falls in tick 2, and (3.3 + 30) / 1 = 33.3 in impact bin 33.
    EXPECT_EQ(rec.toffset_bin(), 2);
    EXPECT_EQ(rec.poffset_bin(), 33);
    // Pitch bin [3, 4] holds the point at 3.3: 0.7 of it belongs to the lower edge.
    ASSERT_EQ(rec.weights().size(), 1u);
    EXPECT_NEAR(rec.weights()[0], (pbin.edge(33) + pbin.binsize() - 3.3) / pbin.binsize(), 1e-12);
}

// The share of the 3 sigma interval [-900, 1500] within the binning, from
// Phi(-0.75) to Phi(3) over Phi(-3) to Phi(3); the rest lies before it.
TEST(GaussianDiffusionHost, WindowClippedAtBinningStartKeepsItsShare)
{
    auto rec = record(300.0, 400.0, 0.0, 1.0, 7000.0);
    host_sample(rec);
    EXPECT_EQ(rec.toffset_bin(), 0);
    // The upper end 1500 lies exactly on the edge of tick 3, which still counts as reached, so
    // ticks 0 to 3 are held.
    EXPECT_EQ(rec.patch().cols(), 4);
    EXPECT_NEAR(rec.patch().sum(), 7000.0 * 0.7741126960006841, 7000.0 * 1e-5);
}

TEST(GaussianDiffusionHost, WindowEndingAtBinningStartGetsTickZeroAndNoCharge)
{
    auto rec = record(-1500.0, 500.0, 0.0, 0.0, 7000.0);  // time window [-3000, 0]
    host_sample(rec);
    // The upper end falls on the edge of tick 0 and selects it, but no part of the window lies
    // inside the tick, so its cell gets zero charge.
    EXPECT_EQ(rec.toffset_bin(), 0);
    ASSERT_EQ(rec.patch().size(), 1);
    EXPECT_EQ(rec.patch()(0, 0), 0.0f);
}

TEST(GaussianDiffusionHost, SampledOnceUntilCleared)
{
    auto rng = std::make_shared<RecordingRandom>(7);
    auto rec = spread_record(-20000.0);
    host_sample(rec, rng);
    const auto first = cells(rec.patch());
    const auto ndraws = rng->draws.size();
    // Without this check the comparison of draw counts below would also pass if the generator were
    // never used.
    ASSERT_GT(ndraws, 0u);

    // A record that already holds a patch returns early: no dump is printed, nothing is drawn and
    // the cells stay as they are.
    const auto again = host_sample(rec, rng);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(cells(rec.patch()), first);
    EXPECT_EQ(rng->draws.size(), ndraws);

    const int toffset = rec.toffset_bin(), poffset = rec.poffset_bin();
    // Clearing drops the patch and the weights but keeps the offsets, so the position of the patch
    // can still be asked for afterwards.
    rec.clear_sampling();
    EXPECT_EQ(rec.patch().size(), 0);
    EXPECT_TRUE(rec.weights().empty());
    EXPECT_EQ(rec.toffset_bin(), toffset);
    EXPECT_EQ(rec.poffset_bin(), poffset);

    host_sample(rec, rng);
    EXPECT_EQ(rng->draws.size(), 2 * ndraws);
    EXPECT_EQ(rec.patch().size(), Eigen::Index(first.size()));
    // The same number of draws is made again, but the generator has moved on, so the cells differ
    // from the first sampling.
    EXPECT_NE(cells(rec.patch()), first);
}

TEST(GaussianDiffusionHost, FluctuatedCellsAreWholeDrawsScaledToTheCharge)
{
    // The fraction tells truncation from rounding: the number of trials is 20000, not 20001, while
    // the patch still has to sum to the full -20000.7.
    const double charge = -20000.7;
    auto rng = std::make_shared<RecordingRandom>(11);
    auto rec = spread_record(charge);
    host_sample(rec, rng);
    const auto& patch = rec.patch();
    ASSERT_EQ(rng->draws.size(), std::size_t(patch.size()));

    double total = 0, p_sum = 0;
    for (const auto& d : rng->draws) {
        EXPECT_EQ(d.trials, 20000);
        // The cells are drawn independently, so the draws need not add up to the number of trials.
        // This sum is what the patch is rescaled by.
        total += d.number;
        p_sum += d.p;
    }
    EXPECT_NEAR(p_sum, 1.0, 1e-5);
    EXPECT_NEAR(patch.sum(), charge, std::abs(charge) * 1e-5);
    // Draws run over rows outer, ticks inner.
    std::size_t k = 0;
    for (Eigen::Index ip = 0; ip < patch.rows(); ++ip) {
        for (Eigen::Index it = 0; it < patch.cols(); ++it, ++k) {
            // With a total of 19990, for example, a draw of 200 becomes -200 * 20000.7 / 19990,
            // about -200.11. The sign is put back because the draws count magnitudes.
            const double expected = -rng->draws[k].number * std::abs(charge) / total;
            EXPECT_NEAR(patch(ip, it), expected, 1e-3) << ip << "," << it;
        }
    }
}

TEST(GaussianDiffusionHost, FluctuatingLessThanOneElectronLeavesNoPatch)
{
    // 0.6 truncates to zero trials, so the draws sum to zero and there is nothing to scale to the
    // charge. The patch is dropped, whereas the weights remain.
    auto rec = spread_record(0.6);
    const auto streams = host_sample(rec, std::make_shared<RecordingRandom>(3));
    EXPECT_EQ(rec.patch().size(), 0);
    EXPECT_EQ(streams.err, "");
    EXPECT_EQ(tarvel_test::count_of(streams.out, "After CPU"), 0u);
    EXPECT_FALSE(rec.weights().empty());
}

TEST(GaussianDiffusionHost, DumpsThePatchBeforeAndAfterFluctuation)
{
    // Both windows span two bins split evenly about a bin edge: four equal cells.
    auto rec = record(2500.0, 150.0, 0.0, 0.3, 4000.0);
    // Time window [2050, 2950] meets at the tick edge 2500 and pitch window [-0.9, 0.9] at the bin
    // edge 0.
    const auto streams = host_sample(rec, nullptr, constant_weights);
    // Probability of one bin beside the mean. A bin is 1 / 0.3 = 500 / 150 = 3.33 sigma wide on
    // both axes, so one value serves both and raw_sum is about 0.998.
    const double half = 0.5 * std::erf(1 / (std::sqrt(2.0) * 0.3));
    const double raw_sum = 4 * half * half;
    std::ostringstream expected;
    expected << "Before CPU ret(ip, it), charge=4000\n"
             << "1000 1000 \n1000 1000 \n\n"
             << "set_sampling() : npss=2, ntss=2, m_deposition->charge() = 4000, raw_sum="
             << raw_sum << "\n"
             << "After CPU ret(ip, it)\n"
             << "1000 1000 \n1000 1000 \n\n";
    // The second dump is printed even without a generator, and then shows the same cells as the
    // first.
    EXPECT_EQ(streams.out, expected.str());
    EXPECT_EQ(streams.err, "");
}

TEST(GaussianDiffusionHost, WeightStrategies)
{
    struct Case {
        unsigned int strategy;
        bool weights_of_one_half;
    };
    for (const Case c : {Case{constant_weights, true}, Case{0, false}}) {
        auto rec = spread_record(1000.0);
        host_sample(rec, nullptr, c.strategy);
        const auto w = rec.weights();
        if (c.weights_of_one_half) {
            // There is one weight for each pitch row, not for each cell.
            EXPECT_EQ(w, std::vector<double>(rec.patch().rows(), 0.5)) << c.strategy;
        }
        else {
            EXPECT_TRUE(w.empty()) << c.strategy;
        }
    }
}

// Each sampling member reports a window that reaches no bins and leaves no patch.
TEST(GaussianDiffusion, WindowsReachingNoBinsLeaveNoPatch)
{
    struct Case {
        const char* what;
        double t_center, p_center;
        bool time_missing;  // time messages carry the sampling path's prefix
        std::string message;
    };
    // The first window is [50000, 53000] and starts exactly on the far edge. That reaches no tick,
    // whereas a window ending exactly on the near edge does get tick 0.
    const std::vector<Case> cases{
        {"time window starting at the far end", 51500.0, 0.0, true,
         "GaussianDiffusion: no time bins for [50,53] us\n"},
        {"time window beyond the far end", 60000.0, 0.0, true,
         "GaussianDiffusion: no time bins for [58.5,61.5] us\n"},
        {"time window below the start", -5000.0, 0.0, true,
         "GaussianDiffusion: no time bins for [-6.5,-3.5] us\n"},
        {"pitch window beyond the far end", 20000.0, 40.0, false, "No impact bins [37,43] mm\n"},
    };
    for (const auto& c : cases) {
        const auto expected = [&](const std::string& prefix) {
            return (c.time_missing ? prefix : "") + c.message;
        };
        // Each path needs a fresh record, since sampling leaves its state in the record.
        auto make = [&] { return record(c.t_center, 500.0, c.p_center, 1.0, 1000.0); };

        auto host = make();
        auto streams = host_sample(host);
        EXPECT_EQ(streams.err, expected("Gen::")) << c.what;
        EXPECT_EQ(streams.out, "") << c.what;
        EXPECT_EQ(host.patch().size(), 0) << c.what;

        Views views;
        auto viewed = make();
        EXPECT_EQ(views.sample(viewed).err, expected("DuvIdoriv::")) << c.what;
        EXPECT_EQ(viewed.patch().size(), 0) << c.what;

        Batch batch;
        // A non-zero start for slot 3 makes it visible that the empty slot passes its start on to
        // slot 4, which would otherwise read 0.
        batch.p_idx[3] = batch.t_idx[3] = batch.patch_idx[3] = 5;
        auto staged = make();
        EXPECT_EQ(batch.stage(staged, 3).err, expected("DuvIdoriv::")) << c.what;
        EXPECT_EQ(staged.patch().size(), 0) << c.what;
        // The size of an earlier slot would survive here too: staging an empty window does not
        // write it.
        EXPECT_EQ(batch.patch_size, -1) << c.what;
        EXPECT_EQ(batch.p_idx[4], 5u) << c.what;
        EXPECT_EQ(batch.t_idx[4], 5u) << c.what;
        EXPECT_EQ(batch.patch_idx[4], 5u) << c.what;
    }
}

TEST(GaussianDiffusion, DeepTailWindowGivesFiniteZeroPatch)
{
    // Every tick reached lies beyond 12 sigma, where the bin integrals vanish.
    const double wide = 15.0;
    auto host = record(-6000.0, 500.0, 0.0, 1.0, 7000.0);
    // Called directly because host_sample() is fixed to the 3 sigma window, which would end at
    // -4500 and reach no tick.
    capture([&] { host.set_sampling(tbin, pbin, wide, nullptr, linear_weights); });
    Views views;
    views.set_normals(1.0);
    auto viewed = record(-6000.0, 500.0, 0.0, 1.0, 7000.0);
    viewed.set_sampling(views.patch, views.normals, views.ptvecs, views.ptvecs_h.data(), tbin,
                        pbin, wide, std::make_shared<RecordingRandom>(1), linear_weights);
    for (const auto* rec : {&host, &viewed}) {
        ASSERT_GT(rec->patch().size(), 0);
        // The cells sum to zero, so dividing by that sum to normalise would turn the patch into
        // NaN.
        EXPECT_TRUE(rec->patch().isFinite().all());
        EXPECT_EQ(rec->patch().abs().maxCoeff(), 0.0f);
    }
}

// A deep-tail patch is left unnormalised but still timed like any other: the
// build is timed, and the copy back too unless a zero fluctuated sum ends the call.
TEST(GaussianDiffusionViews, DeepTailWindowIsTimedLikeAnyOther)
{
    struct Case {
        bool fluctuate;
        bool copy_back_timed;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        Views views;
        views.set_normals(1.0);
        auto rec = record(-6000.0, 500.0, 0.0, 1.0, 7000.0);
        // The timers are globals that accumulate over calls, so only their growth during this call
        // says anything.
        const double part2 = g_set_sampling_part2, part3 = g_set_sampling_part3;
        Tarvel::IRandom::pointer rng;
        if (c.fluctuate) rng = std::make_shared<RecordingRandom>(1);
        rec.set_sampling(views.patch, views.normals, views.ptvecs, views.ptvecs_h.data(), tbin,
                         pbin, 15.0, rng, linear_weights);
        ASSERT_GT(rec.patch().size(), 0) << c.fluctuate;
        EXPECT_GT(g_set_sampling_part2, part2) << c.fluctuate;
        if (c.copy_back_timed) {
            EXPECT_GT(g_set_sampling_part3, part3) << c.fluctuate;
        }
        else {
            // Exact equality is right here: the call ends before anything is added to this timer.
            EXPECT_EQ(g_set_sampling_part3, part3) << c.fluctuate;
        }
    }
}

TEST(GaussianDiffusionViews, EqualsHostPatchWithTheChargeMagnitude)
{
    auto host = spread_record(30000.0);
    host_sample(host);
    for (double charge : {30000.0, -30000.0}) {
        Views views;
        auto rec = spread_record(charge);
        const auto streams = views.sample(rec);
        // Unlike the host sampling, this path prints no dump of the patch.
        EXPECT_EQ(streams.out + streams.err, "");
        EXPECT_EQ(rec.toffset_bin(), host.toffset_bin());
        EXPECT_EQ(rec.poffset_bin(), host.poffset_bin());
        EXPECT_EQ(rec.weights(), host.weights());
        ASSERT_EQ(rec.patch().rows(), host.patch().rows());
        ASSERT_EQ(rec.patch().cols(), host.patch().cols());
        // The host record has a positive charge, so for -30000 this shows that the view-based
        // patch holds the magnitude and drops the sign.
        EXPECT_TRUE(all_close(cells(rec.patch()), cells(host.patch()), 1e-5, 1e-3)) << charge;
    }
}

// Records reaching beyond the binnings, in time or pitch or both: every path
// spreads the same share of the charge (the staged slot its charge, which the
// batch kernel normalises to), the views' patch is the host's.
TEST(GaussianDiffusion, EveryPathKeepsTheSameShareAtTheEdges)
{
    struct Case {
        const char* what;
        double t_center, t_sigma, p_center, p_sigma;
    };
    const Case cases[] = {
        {"before the window", 300.0, 400.0, 2.4, 1.5},
        {"past the window", 49800.0, 900.0, 2.4, 1.5},
        {"below the impact bins", 20300.0, 800.0, -29.0, 1.5},
        {"past the impact bins and the window", 49800.0, 900.0, 29.0, 2.0},
    };
    for (const Case& c : cases) {
        auto host = record(c.t_center, c.t_sigma, c.p_center, c.p_sigma, 30000.0);
        host_sample(host);
        const double kept = host.patch().sum();
        // Makes sure that the case really loses charge at an edge; otherwise the comparisons would
        // not test clipping.
        EXPECT_LT(kept, 0.9 * 30000.0) << c.what;
        // charge_within() has to predict the kept charge from the windows and binnings, matching
        // what the patch sums to.
        EXPECT_NEAR(kept, host.charge_within(tbin, pbin, nsigma), 30000.0 * 1e-5) << c.what;

        Views views;
        auto viewed = record(c.t_center, c.t_sigma, c.p_center, c.p_sigma, -30000.0);
        views.sample(viewed);
        ASSERT_EQ(viewed.patch().size(), host.patch().size()) << c.what;
        EXPECT_TRUE(all_close(cells(viewed.patch()), cells(host.patch()), 1e-5, 1e-3)) << c.what;

        Batch batch;
        auto staged = record(c.t_center, c.t_sigma, c.p_center, c.p_sigma, 30000.0);
        batch.stage(staged, 0);
        // The staged charge is already reduced to the kept share. For the first case that is 30000
        // * 0.7741, about 23223.
        EXPECT_NEAR(batch.charges[0], kept, 30000.0 * 1e-5) << c.what;
    }
}

TEST(GaussianDiffusionViews, FluctuationFromDeviates)
{
    const double charge = 30000.0;
    auto plain = spread_record(charge);
    Views().sample(plain);
    // On this path the generator only switches fluctuation on. The deviates are read from the
    // normals view, which is why no draw is recorded at the end.
    const auto rng = std::make_shared<RecordingRandom>(1);

    Views zero_deviates;
    zero_deviates.set_normals(0.0);
    auto unmoved = spread_record(charge);
    zero_deviates.sample(unmoved, rng);
    // A deviate of zero leaves each cell at its expected value, so the result equals the patch
    // without fluctuation.
    EXPECT_TRUE(all_close(cells(unmoved.patch()), cells(plain.patch()), 1e-5, 1e-3));

    Views random_deviates;
    random_deviates.set_random_normals(5);
    auto moved = spread_record(-charge);
    random_deviates.sample(moved, rng);
    // The cells move, but the patch is normalised again afterwards, so its sum stays at the
    // magnitude of the charge.
    EXPECT_NEAR(moved.patch().sum(), charge, charge * 1e-5);
    EXPECT_FALSE(all_close(cells(moved.patch()), cells(plain.patch()), 1e-5, 1e-3));
    EXPECT_TRUE(rng->draws.empty());
}

TEST(GaussianDiffusionViews, FluctuatingLessThanOneElectronGivesZerosThatStay)
{
    Views views;
    views.set_normals(1.0);
    const auto rng = std::make_shared<RecordingRandom>(1);
    auto rec = spread_record(0.6);
    views.sample(rec, rng);
    // Here the patch is kept and filled with zeros, whereas the host sampling leaves no patch for
    // the same charge.
    ASSERT_GT(rec.patch().size(), 1);
    EXPECT_EQ(rec.patch().abs().maxCoeff(), 0.0f);

    // New deviates would change the cells if they were sampled again. A patch of zeros still
    // counts as sampled, so the second call leaves it alone.
    views.set_random_normals(2);
    views.sample(rec, rng);
    EXPECT_EQ(rec.patch().abs().maxCoeff(), 0.0f);
}

TEST(GaussianDiffusionViews, SecondCallTouchesNothing)
{
    Views views;
    auto rec = spread_record(1000.0);
    views.sample(rec);
    const auto first = cells(rec.patch());

    const float sentinel = -7.0f;
    // Overwrites each buffer the first call may have filled, so that any later write to them shows
    // up.
    Kokkos::deep_copy(views.patch, sentinel);
    Kokkos::deep_copy(views.ptvecs, double(sentinel));
    std::fill(views.ptvecs_h.begin(), views.ptvecs_h.end(), sentinel);
    views.sample(rec, std::make_shared<RecordingRandom>(1));

    EXPECT_EQ(cells(rec.patch()), first);
    // The views may not be readable from the host, so they are copied to host space before the
    // elements are checked.
    const auto patch_h = Kokkos::create_mirror_view_and_copy(Kokkos::HostSpace(), views.patch);
    const auto ptvecs_h = Kokkos::create_mirror_view_and_copy(Kokkos::HostSpace(), views.ptvecs);
    for (std::size_t i = 0; i < patch_h.extent(0); ++i) ASSERT_EQ(patch_h(i), sentinel) << i;
    for (std::size_t i = 0; i < ptvecs_h.extent(0); ++i) ASSERT_EQ(ptvecs_h(i), sentinel) << i;
    EXPECT_EQ(views.ptvecs_h, std::vector<double>(256, sentinel));
}

TEST(GaussianDiffusionViews, ProbabilityRoundedAboveOneStaysFinite)
{
    // A one-cell patch holds float(charge); rounded up, its p exceeds 1 and its
    // binomial variance turns negative.
    const double charge = 1000.00004;
    // Floats near 1000 are about 6.1e-5 apart, so 1000.00004 rounds up to about 1000.00006 and the
    // ratio to the charge is just above 1.
    ASSERT_GT(double(float(charge)), charge);
    Views views;
    // The deviate must not be zero, so that the term built from the square root of the variance
    // takes part in the result.
    views.set_normals(1.5);
    auto rec = record(1234.0, 0.0, 3.3, 0.0, charge);
    views.sample(rec, std::make_shared<RecordingRandom>(1));
    ASSERT_EQ(rec.patch().size(), 1);
    EXPECT_TRUE(std::isfinite(rec.patch()(0, 0)));
    EXPECT_FLOAT_EQ(rec.patch()(0, 0), float(charge));
}

TEST(GaussianDiffusionPre, StagesConsecutiveSlots)
{
    Batch batch;
    auto first = spread_record(-3000.0);
    auto second = record(30000.0, 600.0, -10.2, 0.8, 2000.0);
    EXPECT_EQ(batch.stage(first, 0).err, "");
    // The size is overwritten by each staged slot, so the first one is saved before the second
    // call.
    const int first_size = batch.patch_size;
    EXPECT_EQ(batch.stage(second, 1).err, "");

    const std::uint64_t np0 = first.patch().rows(), nt0 = first.patch().cols();
    const std::uint64_t np1 = second.patch().rows(), nt1 = second.patch().cols();
    EXPECT_EQ(first_size, int(np0 * nt0));
    EXPECT_EQ(batch.patch_size, int(np1 * nt1));
    EXPECT_EQ(std::vector<std::uint64_t>(batch.p_idx.begin(), batch.p_idx.begin() + 3),
              (std::vector<std::uint64_t>{0, np0, np0 + np1}));
    EXPECT_EQ(std::vector<std::uint64_t>(batch.t_idx.begin(), batch.t_idx.begin() + 3),
              (std::vector<std::uint64_t>{0, nt0, nt0 + nt1}));
    EXPECT_EQ(std::vector<std::uint64_t>(batch.patch_idx.begin(), batch.patch_idx.begin() + 3),
              (std::vector<std::uint64_t>{0, np0 * nt0, np0 * nt0 + np1 * nt1}));
    // A staged charge keeps its sign. Both windows lie inside the binnings, so the charges are
    // also complete.
    EXPECT_EQ(batch.charges[0], -3000.0);
    EXPECT_EQ(batch.charges[1], 2000.0);

    std::uint64_t p_at = 0, t_at = 0;
    for (const auto* rec : {&first, &second}) {
        const auto np = rec->patch().rows(), nt = rec->patch().cols();
        const auto pd = rec->pitch_desc(), td = rec->time_desc();
        // Recomputed from the lower edge of the first bin held. Equality is exact because the same
        // arguments have to give the same integrals.
        const auto pvec = pd.binint(pbin.edge(rec->poffset_bin()), pbin.binsize(), int(np));
        const auto tvec = td.binint(tbin.edge(rec->toffset_bin()), tbin.binsize(), int(nt));
        EXPECT_EQ(std::vector<double>(&batch.p_vecs[p_at], &batch.p_vecs[p_at + np]), pvec);
        EXPECT_EQ(std::vector<double>(&batch.t_vecs[t_at], &batch.t_vecs[t_at + nt]), tvec);
        EXPECT_EQ(rec->weights(), pd.weight(pbin.edge(rec->poffset_bin()), pbin.binsize(), int(np), pvec));
        // Staging gives the patch its final shape but leaves its cells at zero; the slot carries
        // only the two vectors and the charge.
        EXPECT_EQ(rec->patch().abs().maxCoeff(), 0.0f);
        p_at += np;
        t_at += nt;
    }
    // Both offsets now point just behind the second slot, where the initial fill must still be
    // intact.
    EXPECT_EQ(batch.p_vecs[p_at], -1.0);  // nothing written past the slots
    EXPECT_EQ(batch.t_vecs[t_at], -1.0);
}

TEST(GaussianDiffusionPre, RecordStagedTwiceGetsAnEmptySlot)
{
    Batch batch;
    auto rec = spread_record(-3000.0);
    batch.stage(rec, 0);
    const int size = batch.patch_size;
    // The record already holds a patch from slot 0, so nothing is staged again and slot 1 is
    // closed with zero length.
    const auto streams = batch.stage(rec, 1);
    EXPECT_EQ(streams.err, "DuvIdoriv::GaussianDiffusion: patch size= 0 , diff number:1\n");
    EXPECT_EQ(batch.patch_size, size);
    EXPECT_EQ(batch.p_idx[2], batch.p_idx[1]);
    EXPECT_EQ(batch.t_idx[2], batch.t_idx[1]);
    EXPECT_EQ(batch.patch_idx[2], batch.patch_idx[1]);
    // The charge of an empty slot is not written, so whoever reads the batch must go by the index
    // arrays and not by this value.
    EXPECT_EQ(batch.charges[1], -1.0);
}
