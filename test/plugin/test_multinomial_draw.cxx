// The exact draws of the per-event fluctuation: binomial counts by inversion
// against the binomial law, and small charges drawn as whole electrons.
#include "BinnedDiffusionFixture.h"

#include "../../src/detail/BinomialDraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

using namespace DuvIdoriv;
using tarvel_test::capture;
using tarvel_test::PlaneFixture;
using tarvel_test::StubRandom;

namespace {

/// Binomial(n, p) probability of k, from log-gamma.
double binomial_probability(double n, double p, double k)
{
    return std::exp(std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1) + k * std::log(p) +
                    (n - k) * std::log1p(-p));
}

}  // namespace

// Over an even grid of uniforms, the share of the draws at or below each
// count is the binomial distribution function there (to the grid's step): the
// draw inverts it exactly, on either side of p = 1/2 and far into the tails,
// and never asks for its normal deviate.
TEST(BinomialCount, SmallVariancesInvertTheBinomialLaw)
{
    struct Case {
        double n, p;
    };
    const Case cases[] = {{1, 0.3}, {2, 0.5}, {10, 0.5}, {40, 0.9}, {100, 0.5}, {100, 0.2},
                          {5000, 0.001}, {3, 1e-6}, {1e6, 2e-5}, {60, 0.999}};
    constexpr int grid = 1 << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n << ", p " << c.p);
        ASSERT_LE(c.n * c.p * (1 - c.p), detail::normal_min_variance);
        std::vector<double> counts;
        for (int j = 0; j < grid; ++j) {
            const double k = detail::binomial_count(c.n, c.p, (j + 0.5) / grid, [] {
                ADD_FAILURE() << "a normal deviate asked for";
                return 0.0f;
            });
            ASSERT_EQ(k, std::floor(k));
            ASSERT_GE(k, 0);
            ASSERT_LE(k, c.n);
            if (k >= double(counts.size())) counts.resize(std::size_t(k) + 1, 0.0);
            counts[std::size_t(k)] += 1;
        }
        double drawn = 0, law = 0;
        for (std::size_t k = 0; k < counts.size(); ++k) {
            drawn += counts[k] / grid;
            law += binomial_probability(c.n, c.p, double(k));
            EXPECT_NEAR(drawn, law, 1.0 / grid + 1e-9) << "count " << k;
        }
    }
}

TEST(BinomialCount, EdgesOfTheLaw)
{
    const auto no_normal = [] { return 0.0f; };
    EXPECT_EQ(detail::binomial_count(0, 0.5, 0.7, no_normal), 0);
    EXPECT_EQ(detail::binomial_count(12, 0, 0.999, no_normal), 0);
    EXPECT_EQ(detail::binomial_count(12, 1, 0.001, no_normal), 12);
    EXPECT_EQ(detail::binomial_count(12, 1 + 1e-12, 0.5, no_normal), 12) << "p rounded above 1";
    // Large variances: the normal deviate, rounded, within [0, n].
    EXPECT_EQ(detail::binomial_count(1e4, 0.5, 0.5, [] { return 0.0f; }), 5000);
    EXPECT_EQ(detail::binomial_count(1e4, 0.5, 0.5, [] { return 2.0f; }), std::floor(5000 + 2 * std::sqrt(2500 - 1.0 / 12) + 0.5));
    EXPECT_EQ(detail::binomial_count(1e4, 0.5, 0.5, [] { return 1e3f; }), 1e4);
    EXPECT_EQ(detail::binomial_count(1e4, 0.5, 0.5, [] { return -1e3f; }), 0);
}

// Charges of up to 100 whole electrons, on depos of every shape, one of a
// single cell: every cell a whole, non-negative count of electrons, the
// counts summing to the charge.
TEST_F(PlaneFixture, SmallChargesAreDrawnAsWholeElectrons)
{
    struct Shape {
        double sigma_time, sigma_pitch;
    };
    const Shape shapes[] = {{1250, 0}, {800, 1.2}, {2000, 3.0}, {0, 0}};
    for (const double charge : {1.0, 2.0, 3.0, 10.0, 37.0, 100.0}) {
        BD bd(pimpos, tbins, 3.0, std::make_shared<StubRandom>());
        bd.use_counter_deviates({0xe1ec, 3});
        for (int r = 0; r < 50; ++r) {
            for (const Shape& s : shapes) bd.add(depo(30000 + 100 * r, 40 + 0.1 * r, -charge), s.sigma_time, s.sigma_pitch);
        }
        std::vector<std::vector<float>> slots;
        capture([&] {
            int max_patch_size = 0;
            const unsigned long n = bd.stage_batch(bd.diffusions(), max_patch_size);
            bd.set_sampling_bat(n, max_patch_size);
            for (unsigned long k = 0; k < n; ++k) slots.push_back(bd.slot_patch(k));
        });
        ASSERT_EQ(slots.size(), 50 * std::size(shapes));
        for (std::size_t k = 0; k < slots.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << "charge " << charge << ", record " << k);
            for (float c : slots[k]) {
                ASSERT_GE(c, 0.0f);
                ASSERT_EQ(c, std::floor(c));
            }
            EXPECT_EQ(std::accumulate(slots[k].begin(), slots[k].end(), 0.0), charge);
        }
    }
}
