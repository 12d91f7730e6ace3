// Drifter: transport of depos to the response planes of a two-faced anode.
#include "Tarvel/Gen/Drifter.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/PluginManager.h"
#include "Tarvel/SimpleDepo.h"
#include "Tarvel/SimpleDepoSet.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Tarvel;

namespace {

// Face 0 reads x in [0, 1000] toward its response plane at x = 10 (electrons
// move to -x); face 1 reads x in [-1000, -20] toward x = -10 (they move to +x).
const char* anode_config = R"({
  "faces": [
    {"sensitive": [[0, -500, -500], [1000, 500, 500]], "response_plane": 10,
     "planes": [{"pitch": 5, "nwires": 10, "x": 3}, {"pitch": 5, "nwires": 10, "x": 0}]},
    {"sensitive": [[-1000, -500, -500], [-20, 500, 500]], "response_plane": -10,
     "planes": [{"pitch": 5, "nwires": 10, "x": -3}, {"pitch": 5, "nwires": 10, "x": 0}]}
  ]})";

// At this speed 100 mm takes 62500 ns, the drift time behind several expected values below.
constexpr double speed = 1.6e-3;  // mm/ns, the default
// make() leaves speed and diffusion unset in the tests that compute with them, so these constants
// must equal the Drifter's own defaults. The conversion is 4 cm^2/s = 400 mm^2 / 1e9 ns = 4e-7
// mm^2/ns.
constexpr double DL = 4e-7, DT = 8.8e-7;  // mm^2/ns: 4 and 8.8 cm^2/s

class DrifterTest : public ::testing::Test {
protected:
    // The anode and the random source are set up once and shared by name. The fixed seed keeps the
    // fluctuation test repeatable, as its statistical bounds need.
    static void SetUpTestSuite()
    {
        PluginManager::instance().add("TarvelGen");
        auto anode = Factory::lookup<IConfigurable>("AnodePlane", "drifter-test");
        anode->configure(parse_json(anode_config));
        auto rng = Factory::lookup<IConfigurable>("Random", "drifter-test");
        rng->configure(parse_json(R"({"seed": 42})"));
    }

    // As the text is pasted in before the closing brace, a non-empty extra must start with a
    // comma.
    static std::shared_ptr<Drifter> make(const std::string& extra = "")
    {
        auto drifter = std::make_shared<Drifter>();
        drifter->configure(parse_json(R"({"anode": "AnodePlane:drifter-test")" + extra + "}"));
        return drifter;
    }

    static IDepoSet::pointer run(Drifter& drifter, IDepo::vector depos, int ident = 7)
    {
        IDepoSet::pointer out;
        EXPECT_TRUE(drifter(std::make_shared<SimpleDepoSet>(ident, std::move(depos)), out));
        return out;
    }

    // Only x decides the face here: y = 30 and z = -40 lie inside both sensitive boxes. The
    // longitudinal extent comes before the transverse one.
    static IDepo::pointer depo(double x, double charge = -1000, double t = 1000, double sl = 0,
                               double st = 0)
    {
        return std::make_shared<SimpleDepo>(t, Point(x, 30, -40), charge, nullptr, sl, st);
    }
};

TEST_F(DrifterTest, MovesToTheResponsePlaneOfItsFace)
{
    // Must stay equal to the lifetime written in the JSON text on the next line.
    const double lifetime = 1e6;
    auto drifter = make(R"(, "lifetime": 1e6)");
    const struct {
        const char* what;
        double x, sl0, st0;
        // The distance is measured from x to the response plane, not to the wires: 110 - 10 = 100,
        // and -10 + 510 = 500. The last case also shows that the box edge itself, x = 1000, counts
        // as inside.
        double x_rp, distance;
    } cases[] = {
        {"face 0, drifting to -x", 110, 0.1, 0.2, 10, 100},
        {"face 1, drifting to +x", -510, 0, 0, -10, 500},
        {"face 0 at its box edge", 1000, 0.3, 0, 10, 990},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto in = depo(c.x, -1000, 1000, c.sl0, c.st0);
        const auto out = run(*drifter, {in});
        ASSERT_EQ(out->depos()->size(), 1u);
        const auto d = out->depos()->at(0);
        // In the first case dt = 62500 ns. The variances add, so the longitudinal extent is
        // sqrt(0.01 + 0.05) = 0.245 and the transverse one sqrt(0.04 + 0.11) = 0.387, while the
        // charge falls to -1000 * exp(-0.0625) = -939.4.
        const double dt = c.distance / speed;
        EXPECT_EQ(out->ident(), 7);
        EXPECT_EQ(d->pos(), Point(c.x_rp, 30, -40));
        EXPECT_DOUBLE_EQ(d->time(), 1000 + dt);
        EXPECT_DOUBLE_EQ(d->extent_long(), std::sqrt(c.sl0 * c.sl0 + 2 * DL * dt));
        EXPECT_DOUBLE_EQ(d->extent_tran(), std::sqrt(c.st0 * c.st0 + 2 * DT * dt));
        EXPECT_DOUBLE_EQ(d->charge(), -1000 * std::exp(-dt / lifetime));
        // Compares pointers: the output depo must link back to the very input depo it came from.
        EXPECT_EQ(d->prior(), in);
    }
}

TEST_F(DrifterTest, DepoPastTheResponsePlaneIsMovedBackUnchanged)
{
    // x = 5 lies between face 0's response plane (10) and its wires.
    const auto out = run(*make(), {depo(5, -1000, 1000, 0.1, 0.2)});
    ASSERT_EQ(out->depos()->size(), 1u);
    const auto d = out->depos()->at(0);
    EXPECT_EQ(d->pos().x(), 10);
    // Moving back 5 mm takes off 3125 ns, so the time becomes -2125; a negative time is accepted.
    // Diffusion must not run backwards with it: 0.01 - 0.0025 would shrink the longitudinal extent
    // from 0.1 to 0.087.
    EXPECT_DOUBLE_EQ(d->time(), 1000 - 5 / speed);
    EXPECT_EQ(d->charge(), -1000);
    EXPECT_EQ(d->extent_long(), 0.1);
    EXPECT_EQ(d->extent_tran(), 0.2);
}

TEST_F(DrifterTest, DeposOutsideEveryFaceAreDroppedAndCounted)
{
    auto drifter = make();
    // Beyond face 0 and in the gap between the faces; the other two are kept.
    const auto out = run(*drifter, {depo(2000), depo(110), depo(-15), depo(-100)});
    EXPECT_EQ(out->depos()->size(), 2u);
    EXPECT_EQ(drifter->dropped(), 2u);
    // Here x is inside face 0 but y = 600 is past its edge at 500. The count runs on over calls,
    // so it goes from 2 to 3.
    run(*drifter, {std::make_shared<SimpleDepo>(0, Point(100, 600, 0), -1.0)});
    EXPECT_EQ(drifter->dropped(), 3u);

    IDepoSet::pointer end = run(*drifter, {});
    EXPECT_TRUE(end && end->depos()->empty());
    // A null input is passed on as a null output with a true return, unlike an empty set, which
    // gives an empty set. The pointer still holds the previous result, so the check below shows
    // that it was overwritten.
    EXPECT_TRUE((*drifter)(nullptr, end));
    EXPECT_FALSE(end);
}

TEST_F(DrifterTest, BinomialFluctuationKeepsIntegersAndSign)
{
    // Survival probability 1/2 at 100 mm from face 0's response plane.
    const double lifetime = 100 / speed / std::log(2.0);
    // The lifetime solves exp(-62500 / lifetime) = 1/2, which gives about 90168 ns; the six
    // decimals of to_string are ample for that.
    auto drifter = make(R"(, "fluctuate": true, "rng": "Random:drifter-test", "lifetime": )" +
                        std::to_string(lifetime));
    IDepo::vector depos;
    const int n = 2000;
    for (int i = 0; i < n; ++i) {
        // The two kinds alternate, so i % 2 separates them later. The charge of -1000.4 checks
        // that a fraction is rounded to 1000 whole electrons before the draw, and the positive
        // charge that the sign is kept.
        depos.push_back(depo(110, -1000.4));
        depos.push_back(depo(110, 1000));
    }
    const auto out = run(*drifter, depos);
    ASSERT_EQ(out->depos()->size(), depos.size());
    double sum[2] = {0, 0}, sum2[2] = {0, 0};
    for (std::size_t i = 0; i < depos.size(); ++i) {
        const double q = out->depos()->at(i)->charge();
        ASSERT_EQ(q, std::round(q));
        // Comparing each output with the input at the same index also requires the Drifter to keep
        // the order of depos with equal times.
        ASSERT_EQ(std::signbit(q), std::signbit(depos[i]->charge())) << q;
        ASSERT_LE(std::abs(q), 1000);
        sum[i % 2] += std::abs(q);
        sum2[i % 2] += q * q;
    }
    for (int k = 0; k < 2; ++k) {
        const double mean = sum[k] / n, var = sum2[k] / n - mean * mean;
        // A binomial draw of 1000 electrons at probability 1/2 has mean 500 and variance 1000 / 4
        // = 250. Over 2000 draws the standard error of the mean is sqrt(250 / 2000) = 0.354, and 7
        // of these make about 2.5.
        EXPECT_NEAR(mean, 500, 2.5);  // 7 standard errors
        EXPECT_NEAR(var, 250, 50);
    }
}

TEST_F(DrifterTest, BadSettings)
{
    // Leaving out the anode is a ValueError, while naming one that does not exist is a
    // FactoryException.
    EXPECT_THROW(Drifter().configure(parse_json("{}")), ValueError);
    EXPECT_THROW(make(R"(, "drift_speed": 0)"), ValueError);
    EXPECT_THROW(make(R"(, "DL": -1)"), ValueError);
    EXPECT_THROW(make(R"(, "lifetime": 0)"), ValueError);
    EXPECT_THROW(Drifter().configure(parse_json(R"({"anode": "AnodePlane:absent"})")),
                 FactoryException);
    // The random source is looked up during configure, so a wrong name shows before any depo is
    // drifted.
    EXPECT_THROW(make(R"(, "fluctuate": true, "rng": "Random:absent")"), FactoryException);
}

}  // namespace
