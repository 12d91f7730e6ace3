// The per-event fluctuation: counter-based deviates (Philox4x32-10) keyed per
// plane and frame, their statistics, cells drawn as a multinomial of the
// electrons (small charges as whole electrons), frames that follow the seed
// and the event but not the batch capacity, and charges of every size, down
// to depos attenuated far below one electron, in both sources of deviates.
#include "BinnedDiffusionFixture.h"
#include "HostComponents.h"
#include "TestHelpers.h"

#include "../../src/detail/BoxMuller.h"
#include "../../src/detail/CounterDeviates.h"

#include "TarvelDuvIdoriv/DepoTransform.h"

#include "Tarvel/IRandom.h"
#include "Tarvel/SimpleDepoSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

using namespace DuvIdoriv;
using tarvel_test::capture;
using tarvel_test::PlaneFixture;
using tarvel_test::StubRandom;

namespace {

/// Mean, variance and the standard error of the mean of xs.
struct Moments {
    double mean = 0, variance = 0;
    explicit Moments(const std::vector<double>& xs)
    {
        for (double x : xs) mean += x;
        mean /= double(xs.size());
        for (double x : xs) variance += (x - mean) * (x - mean);
        variance /= double(xs.size() - 1);
    }
};

double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    const Moments ma(a), mb(b);
    double cov = 0;
    for (std::size_t i = 0; i < a.size(); ++i) cov += (a[i] - ma.mean) * (b[i] - mb.mean);
    return cov / double(a.size() - 1) / std::sqrt(ma.variance * mb.variance);
}

/// The slots' patches of one batch of bd's records.
std::vector<std::vector<float>> sampled_slots(BinnedDiffusion_transform& bd)
{
    std::vector<std::vector<float>> slots;
    capture([&] {
        int max_patch_size = 0;
        const unsigned long n = bd.stage_batch(bd.diffusions(), max_patch_size);
        bd.set_sampling_bat(n, max_patch_size);
        for (unsigned long k = 0; k < n; ++k) slots.push_back(bd.slot_patch(k));
    });
    return slots;
}

}  // namespace

TEST(CounterDeviates, PhiloxGivesItsKnownAnswers)
{
    // Counter (quad, record low, record high, plane), key (low, high) -> the
    // generator's published answers for Philox4x32 with 10 rounds.
    struct Case {
        std::uint64_t key, record;
        std::uint32_t quad, plane;
        std::array<std::uint32_t, 4> words;
    };
    const Case cases[] = {
        {0, 0, 0, 0, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
        {~0ULL, ~0ULL, 0xffffffff, 0xffffffff, {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
        {0x299f31d0a4093822ULL, 0x13198a2e85a308d3ULL, 0x243f6a88, 0x03707344,
         {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
    };
    for (const Case& c : cases) {
        const auto got = detail::CounterDeviates(DeviateKey{c.key, c.plane}).words(c.record, c.quad);
        for (int w = 0; w < 4; ++w) EXPECT_EQ(got[w], c.words[w]) << std::hex << c.key << " word " << w;
    }
}

TEST(CounterDeviates, StandardNormalAndUncorrelatedAcrossPlanesAndKeys)
{
    constexpr std::uint32_t n = 200000;
    const detail::CounterDeviates plane0(DeviateKey{12345, 0}), plane1(DeviateKey{12345, 1}),
        event2(DeviateKey{67890, 0});
    const auto cell = [](const detail::CounterDeviates& d, std::uint64_t r, std::uint32_t i) {
        float quad[4];
        d.cells(r, i - i % 4, 4, quad);
        return double(quad[i % 4]);
    };
    std::vector<double> a(n), b(n), c(n), next(n), next_record(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        a[i] = cell(plane0, 7, i);
        next[i] = cell(plane0, 7, i + 1);
        next_record[i] = cell(plane0, 8, i);
        b[i] = cell(plane1, 7, i);
        c[i] = cell(event2, 7, i);
    }
    const Moments m(a);
    const double se = 1 / std::sqrt(double(n));
    EXPECT_NEAR(m.mean, 0, 4 * se);
    EXPECT_NEAR(m.variance, 1, 4 * std::sqrt(2.0) * se);
    for (const auto& [what, other] : {std::pair{"neighbouring plane", &b}, {"another key", &c},
                                      {"next cell", &next}, {"next record", &next_record}}) {
        EXPECT_NEAR(correlation(a, *other), 0, 4 * se) << what;
    }
}

TEST(CounterDeviates, BlocksGiveEachCellTheDeviateOfItsOwnQuad)
{
    // A block of any length, from any quad, holds the cells' own deviates.
    const detail::CounterDeviates d(DeviateKey{4242, 1});
    float whole[detail::CounterDeviates::max_cells];
    d.cells(9, 128, detail::CounterDeviates::max_cells, whole);
    for (const auto& [first, n] : {std::pair{128, 1}, {128, 5}, {140, 13}, {188, 4}}) {
        float part[detail::CounterDeviates::max_cells];
        d.cells(9, std::uint32_t(first), n, part);
        for (int i = 0; i < n; ++i) EXPECT_EQ(part[i], whole[first - 128 + i]) << first << " + " << i;
    }
}

TEST(CounterDeviates, UniformsAreUniformAndIndependentOfTheNormals)
{
    constexpr std::uint32_t n = 200000;
    const detail::CounterDeviates d(DeviateKey{12345, 0});
    std::vector<double> u(n), next(n), normal(n);
    for (std::uint32_t first = 0; first < n; first += 64) {
        double block[64];
        d.uniforms(7, first, 64, block);
        for (std::uint32_t i = 0; i < 64 && first + i < n; ++i) u[first + i] = block[i];
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        ASSERT_GT(u[i], 0.0);
        ASSERT_LT(u[i], 1.0);
        next[i] = i + 1 < n ? u[i + 1] : u[0];
        normal[i] = d.cell_normal(7, i);
    }
    const Moments m(u);
    const double se = 1 / std::sqrt(double(n));
    EXPECT_NEAR(m.mean, 0.5, 4 * se / std::sqrt(12.0));
    EXPECT_NEAR(m.variance, 1 / 12.0, 4 * se * std::sqrt(1 / 180.0));
    EXPECT_NEAR(correlation(u, next), 0, 4 * se) << "next cell";
    EXPECT_NEAR(correlation(u, normal), 0, 4 * se) << "the cell's normal";
    std::vector<double> square(n);
    for (std::uint32_t i = 0; i < n; ++i) square[i] = normal[i] * normal[i];
    EXPECT_NEAR(correlation(u, square), 0, 4 * se) << "the cell's normal, squared";
}

TEST(BoxMuller, MatchesTheTransformInDoublePrecision)
{
    // Uniform words of every magnitude, the quadrant edges of the angle and
    // the extremes of the radius among them.
    std::vector<std::uint32_t> angle{0, 0x40000000u, 0x80000000u, 0xc0000000u, 0x20000000u, 0xffffffffu, 1},
        radius{0, 0xffffffffu, 1, 2, 0x80000000u, 0x7fffffffu, 0x12345678u};
    for (std::uint32_t i = 0; i < 100000; ++i) {
        angle.push_back(i * 2654435761u);
        radius.push_back((i * 0x9e3779b9u) >> (i % 32));
    }
    std::vector<float> out(2 * angle.size());
    detail::box_muller(int(angle.size()), angle.data(), radius.data(), out.data());
    double worst = 0;
    for (std::size_t i = 0; i < angle.size(); ++i) {
        const double u = detail::radius_uniform(radius[i]);
        const double r = std::sqrt(-2 * std::log(u));
        const double t = M_PI * double(std::int32_t(angle[i])) * 0x1p-31;
        const double error = std::max(std::abs(out[2 * i] - r * std::sin(t)), std::abs(out[2 * i + 1] - r * std::cos(t)));
        worst = std::max(worst, error / std::max(r, 1.0));
    }
    EXPECT_LT(worst, 3e-7);  // a few float roundings
    // The largest radius: sqrt(-2 log 2^-32).
    EXPECT_NEAR(std::hypot(out[0], out[1]), std::sqrt(64 * std::log(2.0)), 1e-5);
}

// Many records of one depo, each an independent draw: every cell's count has
// the multinomial's mean N p and variance N p q (p the cell's share of the
// charge) within their standard errors, and every record keeps its charge.
// Concentrated charge, with cells of p up to 0.2, is where a rescaled normal
// draw falls short of N p q; the last two depos are drawn exactly.
TEST_F(PlaneFixture, PerEventCellsHaveTheMultinomialMeanAndVariance)
{
    struct Case {
        const char* what;
        double charge, sigma_time, sigma_pitch, largest_share;
    };
    const Case cases[] = {
        {"concentrated", 1e4, 1250, 0, 0.15},
        {"diffuse", 1e4, 800, 1.2, 0.02},
        {"diffuse, a few electrons per cell", 1000, 2000, 3.0, 0.005},
        {"concentrated, few electrons", 50, 1250, 0, 0.15},
    };
    // Each cell is checked to 5 standard errors; the 15% of the variance that
    // a rescaled normal draw misses at p 0.13-0.2 is 9 of them.
    constexpr int nrecords = 8000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BD plain(pimpos, tbins);
        BD fluct(pimpos, tbins, 3.0, std::make_shared<StubRandom>());
        fluct.use_counter_deviates({0x5eed, 4});
        plain.add(depo(30000, 40, -c.charge), c.sigma_time, c.sigma_pitch);
        for (int r = 0; r < nrecords; ++r) fluct.add(depo(30000, 40, -c.charge), c.sigma_time, c.sigma_pitch);
        const std::vector<float> expected = sampled_slots(plain).front();
        const auto slots = sampled_slots(fluct);
        ASSERT_EQ(slots.size(), std::size_t(nrecords));
        for (const auto& cells : slots) {
            ASSERT_NEAR(std::accumulate(cells.begin(), cells.end(), 0.0), c.charge, 1e-6 * c.charge);
        }

        const double N = c.charge, n = nrecords;
        double largest = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const double p = expected[i] / N, q = 1 - p;
            largest = std::max(largest, p);
            if (N * p < 0.5) continue;  // the moments of rarer counts need more records
            std::vector<double> cell(nrecords);
            for (int r = 0; r < nrecords; ++r) cell[r] = slots[r][i];
            const Moments m(cell);
            const double variance = N * p * q, fourth = variance * (1 + 3 * p * q * (N - 2));
            const double variance_error = std::sqrt((fourth - variance * variance * (n - 3) / (n - 1)) / n);
            EXPECT_NEAR(m.mean, N * p, 5 * std::sqrt(variance / n)) << "cell " << i << ", p " << p;
            EXPECT_NEAR(m.variance, variance, 5 * variance_error) << "cell " << i << ", p " << p;
        }
        EXPECT_GT(largest, c.largest_share) << "the depo's largest share";
    }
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
        const auto slots = sampled_slots(bd);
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

TEST_F(PlaneFixture, PerEventSamplingDoesNotDependOnTheBatchCapacity)
{
    auto make = [&](std::size_t patches) {
        auto bd = std::make_unique<BD>(pimpos, tbins, 3.0, std::make_shared<StubRandom>());
        bd->use_counter_deviates({99, 2});
        BD::BatchCapacity capacity;
        capacity.patches = patches;
        bd->set_batch_capacity(capacity);
        for (int r = 0; r < 50; ++r) bd->add(depo(20000 + 500 * r, 10 + 1.3 * r, -5000 - 10 * r), 800, 1.2);
        return bd;
    };
    auto whole = make(MAX_PATCHES);
    auto split = make(7);  // eight batches
    EXPECT_EQ(lists(*whole, nullptr, false), lists(*split, nullptr, false));
}

namespace {

enum class Deviates { none, fixed, per_event };

const char* name(Deviates d)
{
    return d == Deviates::none ? "no fluctuation" : d == Deviates::fixed ? "fixed deviates" : "per-event deviates";
}

}  // namespace

// Every charge gives finite cells that keep what the rule promises: without
// fluctuation the cells are never negative and sum to the charge; fluctuated,
// a charge of whole electrons keeps its total (to the float rounding of the
// cells, which a small total's normal approximation can make large), and one
// below an electron leaves only zeros. The smallest charges are those of depos
// attenuated far below one electron, beyond what a float holds.
TEST_F(PlaneFixture, EveryChargeGivesFiniteCellsThatKeepTheRule)
{
    std::vector<double> charges{1e-300, 1e-50, 1e-45, 1e-40};
    for (int decade = -6; decade <= 9; ++decade) charges.push_back(std::pow(10.0, decade));
    for (const Deviates deviates : {Deviates::none, Deviates::fixed, Deviates::per_event}) {
        for (const double charge : charges) {
            BD bd(pimpos, tbins, 3.0, deviates == Deviates::none ? nullptr : std::make_shared<StubRandom>());
            if (deviates == Deviates::per_event) bd.use_counter_deviates({0x71ed, 1});
            // Records of several shapes, one a single cell.
            bd.add(depo(30000, 40, -charge), 800, 1.2);
            bd.add(depo(52000, 13.3, -charge), 1500, 0.4);
            bd.add(depo(70250, 60.1, charge), 0, 0);
            bd.add(depo(10000, 81, -charge), 300, 3.0);
            const auto slots = sampled_slots(bd);
            ASSERT_EQ(slots.size(), 4u);
            for (std::size_t k = 0; k < slots.size(); ++k) {
                SCOPED_TRACE(::testing::Message() << name(deviates) << ", charge " << charge << ", record " << k);
                const std::vector<float>& cells = slots[k];
                ASSERT_FALSE(cells.empty());
                double total = 0, magnitude = 0;
                for (float c : cells) {
                    ASSERT_TRUE(std::isfinite(c));
                    total += c;
                    magnitude += std::abs(c);
                }
                if (deviates == Deviates::none) {
                    EXPECT_GE(*std::min_element(cells.begin(), cells.end()), 0.0f);
                    // A float holds no charge below 1e-45: those cells are 0.
                    if (charge >= 1e-30) {
                        EXPECT_NEAR(total, charge, 1e-5 * charge);
                    }
                } else if (charge < 1) {
                    EXPECT_EQ(cells, std::vector<float>(cells.size(), 0.0f));
                } else {
                    EXPECT_NEAR(total, charge, 1e-5 * std::max(charge, magnitude));
                }
            }
        }
    }
}

namespace {

/// A DuvIdorivDepoTransform over a small anode, fluctuating per event with
/// its own Random source.
class PerEventFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tarvel_test::load_plugins({"TarvelGen", "TarvelDuvIdoriv"});
        tarvel_test::TempDir dir;
        pirs = tarvel_test::make_plane_responses(dir.path(), "pe", 5.0, 500.0, 64);
        tarvel_test::make_configured<Tarvel::IAnodePlane>("AnodePlane:pe",
                                                          tarvel_test::simple_anode_config(1, 10, 5.0));
        Tarvel::Factory::lookup_tn<Tarvel::IRandom>("Random:pe");
    }

    /// Fluctuating with these deviates (none: not fluctuating), the frames with their truth if asked.
    std::unique_ptr<DepoTransform> transform(const char* deviates, bool truth = false)
    {
        auto dt = std::make_unique<DepoTransform>();
        Tarvel::Configuration cfg;
        cfg["anode"] = "AnodePlane:pe";
        for (const auto& pir : pirs) cfg["pirs"].append(pir);
        cfg["readout_time"] = 100000.0;
        cfg["fluctuate"] = deviates != nullptr;
        if (deviates) {
            cfg["rng"] = "Random:pe";
            cfg["deviates"] = deviates;
        }
        cfg["truth"] = truth;
        dt->configure(cfg);
        return dt;
    }

    /// The truth of the frame of the depos: charge by (channel, tick).
    static std::map<std::pair<int, int>, double> truth(DepoTransform& dt, const Tarvel::IDepo::vector& depos)
    {
        Tarvel::IFrame::pointer out;
        capture([&] { dt(std::make_shared<Tarvel::SimpleDepoSet>(0, depos), out); });
        std::map<std::pair<int, int>, double> charge;
        for (const auto& d : *out->truth()) charge[{d.channel, d.tick}] += d.charge;
        return charge;
    }

    /// Two depos of these charges, one every 20 us.
    static Tarvel::IDepo::vector depos(double first = -30000, double second = -20000)
    {
        return {std::make_shared<Tarvel::SimpleDepo>(20000, Tarvel::Point(500, 0, 7.5), first, nullptr, 2.0, 2.0),
                std::make_shared<Tarvel::SimpleDepo>(40000, Tarvel::Point(300, 0, -9.0), second, nullptr, 3.0, 1.0)};
    }

    /// Every trace of the frame of the depos, the source seeded first unless seed < 0.
    std::vector<std::vector<float>> frame(DepoTransform& dt, long long seed = -1,
                                          const Tarvel::IDepo::vector& depos = PerEventFrames::depos())
    {
        if (seed >= 0) Tarvel::Factory::find_tn<Tarvel::IRandom>("Random:pe")->seed(seed);
        Tarvel::IFrame::pointer out;
        capture([&] { dt(std::make_shared<Tarvel::SimpleDepoSet>(0, depos), out); });
        std::vector<std::vector<float>> traces;
        for (const auto& trace : *out->traces()) traces.push_back(trace->charge());
        return traces;
    }

    static inline std::vector<std::string> pirs;
};

}  // namespace

TEST_F(PerEventFrames, FollowTheSeedAndTheEvent)
{
    auto dt = transform("per-event");
    const auto seed1 = frame(*dt, 1);
    EXPECT_EQ(frame(*dt, 1), seed1) << "the same seed";
    EXPECT_NE(frame(*dt, 2), seed1) << "another seed";
    // Two events of one job with the same depos: the source goes on between them.
    const auto first = frame(*dt, 3);
    EXPECT_NE(frame(*dt), first) << "the next event";

    // The fixed deviates ignore the seed.
    auto fixed = transform("fixed");
    EXPECT_EQ(frame(*fixed, 1), frame(*fixed, 2));
}

TEST_F(PerEventFrames, DeposAttenuatedFarBelowAnElectronLeaveAnEmptyFrame)
{
    // Charges of what a lifetime of 3 us leaves after 0.3 and 1 ms of drift.
    const auto tiny = depos(-30000 * std::exp(-100.0), -20000 * std::exp(-1000 / 3.0));
    for (const char* deviates : {"per-event", "fixed"}) {
        auto dt = transform(deviates);
        for (const auto& trace : frame(*dt, 5, tiny)) {
            for (float sample : trace) ASSERT_EQ(sample, 0.0f) << deviates;
        }
    }
}

// The frames' truth (the charge laid onto each wire and tick) of a depo of 10^4
// electrons with no transverse width and a longitudinal one of 2.5 ticks (as
// 2 mm at 1.6 mm/us; here 1.25 mm at 1 mm/us), event after event: each wire
// and tick holds a share P of the charge the unfluctuated frame shows, and a
// multinomial draw gives it mean N P and variance N P (1 - P), within their
// standard errors, on every plane.
TEST_F(PerEventFrames, TruthOfConcentratedChargeVariesAsAMultinomial)
{
    constexpr double N = 10000;
    constexpr int nevents = 2000;
    const Tarvel::IDepo::vector depo{
        std::make_shared<Tarvel::SimpleDepo>(20000, Tarvel::Point(500, 0, 7.5), -N, nullptr, 1.25, 0.0)};
    auto plain = transform(nullptr, true);
    const auto expected = truth(*plain, depo);
    auto dt = transform("per-event", true);
    Tarvel::Factory::find_tn<Tarvel::IRandom>("Random:pe")->seed(11);
    std::map<std::pair<int, int>, std::pair<double, double>> moments;  // sums of q and q^2
    for (int e = 0; e < nevents; ++e) {
        for (const auto& [bin, q] : truth(*dt, depo)) {
            moments[bin].first += q;
            moments[bin].second += q * q;
        }
    }
    int checked = 0;
    double largest = 0;
    for (const auto& [bin, x] : expected) {
        const double P = x / N, n = nevents;
        largest = std::max(largest, P);
        if (x < 0.5) continue;
        ++checked;
        const double mean = moments[bin].first / n;
        const double variance = (moments[bin].second - n * mean * mean) / (n - 1);
        const double law = N * P * (1 - P), fourth = law * (1 + 3 * P * (1 - P) * (N - 2));
        const double variance_error = std::sqrt((fourth - law * law * (n - 3) / (n - 1)) / n);
        EXPECT_NEAR(mean, x, 5 * std::sqrt(law / n)) << "channel " << bin.first << ", tick " << bin.second;
        EXPECT_NEAR(variance, law, 5 * variance_error) << "channel " << bin.first << ", tick " << bin.second;
    }
    EXPECT_GT(checked, 20);
    EXPECT_GT(largest, 0.14) << "the depo's largest share";
}
