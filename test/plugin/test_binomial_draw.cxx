// The binomial counts of the per-event fluctuation: by inversion against the
// binomial law, and at the edges of the law.
#include "../../src/detail/BinomialDraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace DuvIdoriv;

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
