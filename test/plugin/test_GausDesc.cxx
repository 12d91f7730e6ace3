// GausDesc on uniform grids: sampled shape, bin integrals, the weights of
// linear charge sharing, and the point-source branches.
#include "TarvelDuvIdoriv/GaussianDiffusion.h"

#include "CaptureStreams.h"
#include "TestHelpers.h"

#include "Tarvel/Exceptions.h"

#include <cmath>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

using DuvIdoriv::GausDesc;
using tarvel_test::all_close;

namespace {

// Normalised density, so it integrates to one over the whole axis. It divides by sigma and
// therefore needs a spread of more than zero; point sources cannot go through it.
double gaussian_density(const GausDesc& g, double x)
{
    const double r = (x - g.center) / g.sigma;
    return std::exp(-0.5 * r * r) / (g.sigma * std::sqrt(2 * 3.14159265358979323846));
}

/// Mean of (x2 - x) / (x2 - x1) over the Gaussian restricted to [x1, x2],
/// integrated independently of the closed form by Simpson's rule.
double lower_edge_share(const GausDesc& g, double x1, double x2)
{
    // Simpson's rule pairs up intervals, so n has to stay even if it is changed.
    const int n = 2000;  // even
    const double h = (x2 - x1) / n;
    double mass = 0, share = 0;
    for (int j = 0; j <= n; ++j) {
        const double x = x1 + j * h;
        // Simpson coefficients run 1, 4, 2, ..., 4, 1. The common factor h / 3 is left out because
        // it cancels in share / mass.
        const double coef = (j == 0 || j == n) ? 1 : (j % 2 ? 4 : 2);
        const double density = gaussian_density(g, x);
        mass += coef * density;
        share += coef * density * (x2 - x) / (x2 - x1);
    }
    return share / mass;
}

}  // namespace

TEST(GausDesc, SampleIsUnitHeightShapeAtGridPoints)
{
    const GausDesc g(1.0, 2.0);
    // The five points are -1, 0, 1, 2 and 3. The outer ones lie one sigma from the mean, giving
    // exp(-0.5), and their neighbours half a sigma, giving exp(-0.125).
    const auto s = g.sample(-1.0, 1.0, 5);
    EXPECT_EQ(s[2], 1.0);  // the grid point at the mean
    EXPECT_TRUE(all_close(s, std::vector<double>{std::exp(-0.5), std::exp(-0.125), 1.0,
                                                 std::exp(-0.125), std::exp(-0.5)},
                          1e-15));
}

TEST(GausDesc, BinintOverThreeSigmaHoldsTheThreeSigmaProbabilitySymmetrically)
{
    const GausDesc g(2.0, 0.5);
    const int nbins = 12;  // [0.5, 3.5] = mean -+ 3 sigma
    const auto b = g.binint(0.5, 0.25, nbins);
    ASSERT_EQ(b.size(), std::size_t(nbins));
    // Whole bins cover exactly the 3 sigma interval, so the sum is about 0.9973 and not 1: binint
    // does not renormalise to the grid.
    EXPECT_NEAR(std::accumulate(b.begin(), b.end(), 0.0), std::erf(3 / std::sqrt(2.0)), 1e-14);
    for (int i = 0; i < nbins / 2; ++i) EXPECT_NEAR(b[i], b[nbins - 1 - i], 1e-15) << "bin " << i;
    EXPECT_LT(b[0], b[1]);
}

TEST(GausDesc, WeightMatchesTableAndNumericalMeanOfLowerEdgeShare)
{
    const GausDesc g(0.3, 1.0);
    const double start = -3.0, step = 0.5;
    const int nbins = 13;
    // The probabilities must come from the same start, step and count as the weights, since each
    // weight is formed with the integral of its own bin.
    const auto w = g.weight(start, step, nbins, g.binint(start, step, nbins));

    const std::vector<double> table{0.3785, 0.3973, 0.4167, 0.4366, 0.4568, 0.4773, 0.4979,
                                    0.5186, 0.5391, 0.5594, 0.5793, 0.5988, 0.6178};
    // The table has four decimals, so 5e-5 is half a unit of its last digit. Weights stay below
    // one half while the density rises across a bin and exceed it once the density falls.
    EXPECT_TRUE(all_close(w, table, 0, 5e-5));

    std::vector<double> numerical;
    for (int i = 0; i < nbins; ++i) {
        numerical.push_back(lower_edge_share(g, start + i * step, start + (i + 1) * step));
    }
    EXPECT_TRUE(all_close(w, numerical, 0, 1e-9));
}

TEST(GausDesc, WeightIsOneHalfForBinCentredOnTheMean)
{
    const GausDesc spread(1.0, 0.7);
    EXPECT_NEAR(spread.weight(0.5, 1.0, 1, spread.binint(0.5, 1.0, 1))[0], 0.5, 1e-12);
    const GausDesc point(1.25, 0.0);
    // The point lies in the middle of [1.0, 1.5], hence (1.5 - 1.25) / 0.5 = 0.5. Although seven
    // bins are asked for, a point source yields a single weight.
    EXPECT_EQ(point.weight(1.0, 0.5, 7, {1.0}), std::vector<double>{0.5});
}

TEST(GausDesc, WeightOfBinWithoutProbabilityIsFinite)
{
    const GausDesc g(0.0, 1.0);
    const auto far_tail = g.binint(40.0, 1.0, 3);
    // Forty sigma out the bin integrals are exactly zero in double precision. A mean over such a
    // bin would be 0 / 0, so the expected weight is the neutral one half.
    ASSERT_EQ(far_tail, std::vector<double>(3, 0.0));
    EXPECT_EQ(g.weight(40.0, 1.0, 3, far_tail), std::vector<double>(3, 0.5));
}

TEST(GausDesc, WeightRejectsTooFewProbabilities)
{
    const GausDesc g(0.0, 1.0);
    EXPECT_THROW(g.weight(-1.0, 1.0, 3, {0.1, 0.2}), Tarvel::ValueError);
}

TEST(GausDesc, PointSourceGivesOneValueAndReportsOtherCounts)
{
    const GausDesc point(0.7, 0.0);
    struct Case {
        const char* what;
        // Deferred so that the call runs inside capture() and its message to the error stream is
        // recorded.
        std::function<std::vector<double>()> call;
        std::string err;
    };
    const std::vector<Case> cases{
        {"sample of 5", [&] { return point.sample(0.0, 1.0, 5); },
         "NOT one sample for true point source: 5\n"},
        {"sample of 1", [&] { return point.sample(0.0, 1.0, 1); }, ""},
        {"binint of 3", [&] { return point.binint(0.0, 1.0, 3); },
         "NOT one bin for true point source: 3\n"},
        {"binint of 0", [&] { return point.binint(0.0, 1.0, 0); },
         "NOT one bin for true point source: 0\n"},
        {"binint of 1", [&] { return point.binint(0.0, 1.0, 1); }, ""},
    };
    for (const auto& c : cases) {
        std::vector<double> result;
        const auto streams = tarvel_test::capture([&] { result = c.call(); });
        // The single value 1.0 comes back whatever count was asked for, even 0; a count other than
        // one only adds the message.
        EXPECT_EQ(result, std::vector<double>{1.0}) << c.what;
        EXPECT_EQ(streams.err, c.err) << c.what;
        EXPECT_EQ(streams.out, "") << c.what;
    }
}

TEST(GausDesc, ZeroAndNegativeCountsGiveEmptyResults)
{
    const GausDesc g(0.0, 1.0);
    for (int count : {0, -3}) {
        EXPECT_TRUE(g.sample(-1.0, 0.5, count).empty()) << count;
        EXPECT_TRUE(g.binint(-1.0, 0.5, count).empty()) << count;
        // With no bins to weigh, an empty probability vector is enough and does not raise the
        // ValueError for too few probabilities.
        EXPECT_TRUE(g.weight(-1.0, 0.5, count, {}).empty()) << count;
    }
}
