// The host's random source: reproducibility per seed, re-seeding, and the
// edge values of the binomial draw.
#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Tarvel;

namespace {

// Five rounds of four distributions give 20 values. Taking the kinds in turn means a comparison
// also covers the change from one kind of draw to the next, not just each kind alone.
std::vector<double> draws(Random& rng)
{
    std::vector<double> out;
    for (int i = 0; i < 5; ++i) {
        out.push_back(rng.binomial(50, 0.4));
        out.push_back(rng.poisson(3.5));
        out.push_back(rng.normal(1.0, 2.0));
        out.push_back(rng.uniform(-1.0, 1.0));
    }
    return out;
}

TEST(Random, SameSeedSameSequence)
{
    Random a(42), b(42), c(43);
    const auto first = draws(a);
    EXPECT_EQ(first, draws(b));
    EXPECT_NE(first, draws(c));
}

TEST(Random, ReseedRestartsTheSequence)
{
    Random rng(5);
    const auto first = draws(rng);
    // The second batch continues the stream and has to differ. Without this, a source that
    // repeated itself would also pass the check after seed(5).
    EXPECT_NE(first, draws(rng));
    rng.seed(5);
    EXPECT_EQ(first, draws(rng));

    Random configured;
    Configuration cfg;
    cfg["seed"] = 5;
    configured.configure(cfg);
    EXPECT_EQ(configured.default_configuration()["seed"].asUInt64(), 5u);
    EXPECT_EQ(first, draws(configured));
}

TEST(Random, BadSeedNamesTheValue)
{
    for (const char* text : {"-1", "\"seven\"", "1.5"}) {
        Random rng;
        try {
            // The text is spliced in as raw JSON, so "seven" arrives as a string and 1.5 as a real
            // number. The expected message prints the same parsed value, which keeps the test
            // independent of how numbers are formatted.
            rng.configure(parse_json(std::string("{\"seed\": ") + text + "}"));
            ADD_FAILURE() << "seed " << text << " accepted";
        }
        catch (const ValueError& e) {
            EXPECT_EQ(message(e), "Random: \"seed\" must be a non-negative integer, got " +
                                      to_json(parse_json(text), false));
        }
    }
}

TEST(Random, BinomialEdgeValues)
{
    struct Case {
        int trials;
        double p;
        int expected;
    };
    const double tiny = std::numeric_limits<double>::epsilon();
    const Case cases[] = {
        {10, 1.0 + tiny, 10},  // a ratio rounded just past 1
        {10, 1.0, 10},        {10, -tiny, 0}, {10, 0.0, 0}, {0, 0.5, 0}, {-3, 0.5, 0},
    };
    Random rng(1);
    for (const auto& c : cases) {
        EXPECT_EQ(rng.binomial(c.trials, c.p), c.expected) << c.trials << " trials, p = " << c.p;
    }
    EXPECT_THROW(rng.binomial(10, std::nan("")), ValueError);
    EXPECT_EQ(rng.binomial(0, std::nan("")), 0);  // a zero-charge cell: 0/0 with no trials

    // Trials near the int range (the sanitizer build checks the draw's arithmetic).
    const int most = std::numeric_limits<int>::max();
    const int drawn = rng.binomial(most, 0.5);
    // The spread of the draw is sqrt(n p (1 - p)), here sqrt(most * 0.25) or about 23170. The
    // tolerance is six of these, about 139000, around a mean near 1.07e9.
    EXPECT_NEAR(drawn, most / 2.0, 6 * std::sqrt(most * 0.25));
    EXPECT_EQ(rng.binomial(most, 1.0), most);
}

TEST(Random, DrawsFollowTheirParameters)
{
    Random rng(3);
    const int n = 4000;
    double sum_binomial = 0, sum_normal = 0;
    for (int i = 0; i < n; ++i) {
        sum_binomial += rng.binomial(100, 0.3);
        sum_normal += rng.normal(-2.0, 1.0);
        const double u = rng.uniform(2.0, 3.0);
        // The range is half-open: 2.0 may be drawn, 3.0 may not. ASSERT ends the test at the first
        // bad value instead of reporting up to 4000.
        ASSERT_TRUE(u >= 2.0 && u < 3.0) << u;
    }
    EXPECT_NEAR(sum_binomial / n, 30.0, 0.5);  // standard error 0.07
    EXPECT_NEAR(sum_normal / n, -2.0, 0.1);    // standard error 0.016
    // A zero spread, an empty range and a zero mean are legal and leave one possible value. A
    // negative spread or a reversed range throws instead.
    EXPECT_EQ(rng.normal(4.0, 0.0), 4.0);
    EXPECT_EQ(rng.uniform(1.0, 1.0), 1.0);
    EXPECT_EQ(rng.poisson(0.0), 0);
    EXPECT_THROW(rng.normal(0.0, -1.0), ValueError);
    EXPECT_THROW(rng.uniform(1.0, 0.0), ValueError);
}

}  // namespace
