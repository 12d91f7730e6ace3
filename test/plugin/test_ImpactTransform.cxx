// ImpactTransform: the FFT convolution of grouped charge with per-group field
// responses, checked against a direct circular convolution, and the per-wire
// waveforms cut from the signal matrix.
#include "TarvelDuvIdoriv/ImpactTransform.h"

#include "CaptureStreams.h"
#include "TestHelpers.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/SimpleDepo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace DuvIdoriv;
using tarvel_test::all_close;

namespace {

constexpr int kNWires = 20;
constexpr double kPitch = 5.0;  // mm
constexpr int kNTicks = 200;
constexpr double kTick = 500.0;  // ns

/// A response waveform given directly; its spectrum is the waveform's DFT.
class FakeImpactResponse : public Tarvel::IImpactResponse {
public:
    FakeImpactResponse(int impact, Tarvel::realseq_t wave, int pad)
        : m_impact(impact), m_wave(std::move(wave)), m_spec(Tarvel::Waveform::dft(m_wave)),
          m_pad(pad) {}
    const Tarvel::compseq_t& spectrum() const override { return m_spec; }
    const Tarvel::realseq_t& waveform() const override { return m_wave; }
    int waveform_pad() const override { return m_pad; }
    int impact() const override { return m_impact; }

private:
    int m_impact;
    Tarvel::realseq_t m_wave;
    Tarvel::compseq_t m_spec;
    int m_pad;
};

/// Mirror-symmetric plane response: the response depends on the distance of
/// the charge from the signal wire, in whole impact spacings, and is null
/// beyond `reach`.
class FakePlaneResponse : public Tarvel::IPlaneImpactResponse {
public:
    /// The waveform and tick padding of the response k impact spacings from the wire.
    using ResponseOf = std::function<std::pair<Tarvel::realseq_t, int>(int k)>;

    FakePlaneResponse(double impact, int nwires, int nbins, double reach,
                      const ResponseOf& response_of)
        : m_impact(impact), m_nwires(nwires), m_nbins(nbins), m_reach(reach)
    {
        for (int k = 0; k <= int(reach / impact) + 1; ++k) {
            auto [wave, pad] = response_of(k);
            m_responses.push_back(std::make_shared<FakeImpactResponse>(k, std::move(wave), pad));
        }
    }
    /// Damped oscillations, all with the same padding.
    FakePlaneResponse(double impact, int nwires, int nbins, int pad, double reach)
        : FakePlaneResponse(impact, nwires, nbins, reach, [=](int k) {
              Tarvel::realseq_t wave(nbins);
              for (int t = 0; t < nbins; ++t) {
                  const double shape = std::exp(-t / 7.0) * std::sin(0.35 * t + 0.4 * k + 0.3);
                  wave[t] = float(shape / (1 + 0.5 * k));
              }
              return std::make_pair(wave, pad);
          }) {}
    FakePlaneResponse(double impact, int nwires, int nbins, int pad)
        : FakePlaneResponse(impact, nwires, nbins, pad, 0.5 * nwires * kPitch + 1e-6) {}

    Tarvel::IImpactResponse::pointer closest(double relpitch) const override
    {
        if (std::abs(relpitch) > m_reach) return nullptr;
        return m_responses.at(std::lround(std::abs(relpitch) / m_impact));
    }
    int plane_ident() const override { return 0; }
    double pitch() const override { return kPitch; }
    double impact() const override { return m_impact; }
    int nwires() const override { return m_nwires; }
    int nbins() const override { return m_nbins; }
    double tick() const override { return kTick; }

private:
    double m_impact;
    int m_nwires, m_nbins;
    double m_reach;
    std::vector<Tarvel::IImpactResponse::pointer> m_responses;
};

/// A depo: tick, pitch position (mm; wire w sits at w x kPitch), widths in
/// ticks and in mm, charge.
struct DepoSpec {
    double tick, pitch, sigma_ticks, sigma_pitch, charge;
};

/// A plane of kNWires wires and kNTicks ticks with the depos binned onto it.
/// Not movable: the binned diffusion refers to the geometry and the binning.
struct Plane {
    Plane(int impacts_per_wire, const std::vector<DepoSpec>& depos)
        : pimpos(kNWires, 0.0, (kNWires - 1) * kPitch, Tarvel::Vector(0, 1, 0),
                 Tarvel::Vector(0, 0, 1), Tarvel::Point(0, 0, 0), impacts_per_wire),
          tbins(kNTicks, 0.0, kNTicks * kTick),
          bd(pimpos, tbins, 3.0, nullptr, BinnedDiffusion_transform::linear)
    {
        for (const auto& d : depos) {
            auto depo = std::make_shared<Tarvel::SimpleDepo>(
                d.tick * kTick, Tarvel::Point(0, 0, d.pitch), d.charge);
            bd.add(depo, d.sigma_ticks * kTick, d.sigma_pitch);
        }
    }
    Plane(const Plane&) = delete;

    Tarvel::Pimpos pimpos;
    Tarvel::Binning tbins;
    BinnedDiffusion_transform bd;
};

/// A transform and what its construction wrote to standard output.
struct Built {
    std::unique_ptr<ImpactTransform> transform;
    std::string out;
};

Built build(const std::shared_ptr<FakePlaneResponse>& pir, BinnedDiffusion_transform& bd)
{
    Built built;
    built.out = tarvel_test::capture([&] {
                    built.transform = std::make_unique<ImpactTransform>(pir, bd);
                }).out;
    return built;
}

/// Each group's charge as the binned diffusion hands it out: it samples the
/// same records again from their descriptors.
charge_lists_t sample_again(BinnedDiffusion_transform& bd, const ImpactTransform& it)
{
    charge_lists_t lists(it.num_group());
    std::vector<int> vec_impact = it.vec_impact();
    tarvel_test::capture([&] { bd.get_charge_vec(lists, vec_impact); });
    return lists;
}

int wrap(int i, int n) { return ((i % n) + n) % n; }

/// Reference: over the transform's window, the direct circular convolution of
/// every group's charge with that group's own responses, summed over groups;
/// extra_ticks columns past the window's end take what would wrap around.
Tarvel::array_xxf direct_convolution(const ImpactTransform& it, const FakePlaneResponse& pir,
                                     const charge_lists_t& lists, int extra_ticks = 0)
{
    const int nrows = it.end_ch() - it.start_ch();
    const int ncols = it.end_tick() - it.start_tick() + extra_ticks;
    const int ngroups = int(lists.size());
    Eigen::ArrayXXd out = Eigen::ArrayXXd::Zero(nrows, ncols);
    for (int g = 0; g < ngroups; ++g) {
        const double rel = -0.5 * kPitch + g * pir.impact() + (g + 1 < ngroups ? 1e-9 : -1e-9);
        for (int d = -it.num_pad_wire(); d < pir.nwires() - it.num_pad_wire(); ++d) {
            const auto& resp = pir.closest(rel - d * kPitch)->waveform();
            const int len = std::min<int>(resp.size(), ncols);
            for (const auto& [wire, tick, charge] : lists[g]) {
                const int row = wrap(wire - it.start_ch() + d, nrows);
                for (int k = 0; k < len; ++k) {
                    out(row, wrap(tick - it.start_tick() + k, ncols)) += charge * resp[k];
                }
            }
        }
    }
    return out.cast<float>();
}

std::vector<float> flat(const Tarvel::array_xxf& a) { return {a.data(), a.data() + a.size()}; }

/// The developer lines: list count, one "one matrix" line per pair with the
/// pre-padding wire window, and one entry line per middle-group charge.
void check_diagnostics(const std::string& out, const ImpactTransform& it,
                       const charge_lists_t& lists)
{
    const int nlists = int(lists.size());
    const std::string size_line = "qorm: m_vec_vec_charge.size(): " + std::to_string(nlists) + "\n";
    EXPECT_EQ(tarvel_test::count_of(out, size_line), 1u);
    EXPECT_EQ(tarvel_test::count_of(out, "qorm: one matrix: "), std::size_t(nlists / 2));

    std::istringstream lines(out);
    std::string line;
    std::size_t entry_lines = 0;
    bool seen_matrix = false;
    while (std::getline(lines, line)) {
        const bool entry = line.rfind(" channel: ", 0) == 0 && line.find(" tick: ") != line.npos;
        if (entry) ++entry_lines;
        int start_ch, end_ch, npad, start_tick, end_tick;
        std::size_t size;
        if (seen_matrix ||
            std::sscanf(line.c_str(), "qorm: one matrix: { %d, %d }, %d { %d, %d } %zu", &start_ch,
                        &end_ch, &npad, &start_tick, &end_tick, &size) != 6) {
            continue;
        }
        seen_matrix = true;
        EXPECT_EQ((end_ch - start_ch) % 2, 0) << line;
        EXPECT_EQ(start_ch - npad, it.start_ch()) << line;
        EXPECT_EQ(end_ch + npad, it.end_ch()) << line;
        EXPECT_EQ(start_tick, it.start_tick()) << line;
        EXPECT_EQ(end_tick, it.end_tick()) << line;
        EXPECT_EQ(size, lists[0].size()) << line;
    }
    EXPECT_EQ(seen_matrix, nlists >= 2);
    EXPECT_EQ(entry_lines, nlists % 2 ? lists[nlists / 2].size() : 0u);
}

const std::vector<DepoSpec> spread_depos = {
    {40.0, 31.5, 2.0, 1.2, -4000.0},  {75.5, 45.0, 3.0, 0.8, -6000.0},
    {120.0, 63.5, 1.5, 2.0, -3000.0}, {150.0, 42.25, 0.0, 0.0, -2500.0},
    {95.0, 70.5, 4.0, 1.0, -5000.0},
};
// The impact binning needs an even number of bins per wire, so an even group
// count only comes from a response whose impact spacing disagrees with it; the
// window still covers charge near the first wires.
const std::vector<DepoSpec> first_wire_depos = {
    {40.0, 6.5, 2.0, 1.2, -4000.0},
    {80.0, 10.0, 3.0, 0.0, -6000.0},
    {120.0, 13.0, 1.5, 0.8, -3000.0},
};

struct ConvolutionCase {
    const char* name;
    int impacts_per_wire;  // of the plane's impact binning
    double impact;         // spacing of the plane response
    int nwires;            // wires the response spans
    int nbins;             // response length in ticks
    int pad;               // response tick padding
    const std::vector<DepoSpec>* depos;
    std::vector<int> vec_impact;
};

void PrintTo(const ConvolutionCase& c, std::ostream* os) { *os << c.name; }

class ConvolutionTest : public ::testing::TestWithParam<ConvolutionCase> {};

}  // namespace

TEST_P(ConvolutionTest, EqualsDirectConvolutionOfEveryGroup)
{
    const auto& c = GetParam();
    auto pir = std::make_shared<FakePlaneResponse>(c.impact, c.nwires, c.nbins, c.pad);
    Plane plane(c.impacts_per_wire, *c.depos);
    const Built built = build(pir, plane.bd);
    const ImpactTransform& it = *built.transform;
    ASSERT_EQ(it.vec_impact(), c.vec_impact);
    ASSERT_EQ(it.num_group(), int(c.vec_impact.size()));

    const charge_lists_t lists = sample_again(plane.bd, it);
    const Tarvel::array_xxf expected = direct_convolution(it, *pir, lists);
    ASSERT_EQ(it.signal().rows(), expected.rows());
    ASSERT_EQ(it.signal().cols(), expected.cols());
    const double scale = expected.abs().maxCoeff();
    ASSERT_GT(scale, 0.0);
    EXPECT_TRUE(all_close(flat(it.signal()), flat(expected), 0.0, 1e-4 * scale));

    check_diagnostics(built.out, it, lists);

    // The frame path lays the same charge straight onto the grids: the same
    // window and signal to float rounding, and bit for bit the same again when
    // its workspace (buffers, cached spectra) is reused.
    ConvolutionWorkspace workspace;
    std::vector<Tarvel::array_xxf> frame_signals;
    for (int repeat = 0; repeat < 2; ++repeat) {
        Plane again(c.impacts_per_wire, *c.depos);
        std::unique_ptr<ImpactTransform> frame;
        tarvel_test::capture(
            [&] { frame = std::make_unique<ImpactTransform>(pir, again.bd, workspace); });
        ASSERT_EQ(frame->start_ch(), it.start_ch());
        ASSERT_EQ(frame->end_ch(), it.end_ch());
        ASSERT_EQ(frame->start_tick(), it.start_tick());
        ASSERT_EQ(frame->end_tick(), it.end_tick());
        EXPECT_TRUE(all_close(flat(frame->signal()), flat(it.signal()), 0.0, 1e-6 * scale));
        frame_signals.push_back(frame->signal());
    }
    EXPECT_TRUE((frame_signals[0] == frame_signals[1]).all());
}

INSTANTIATE_TEST_SUITE_P(
    Groups, ConvolutionTest,
    ::testing::Values(
        ConvolutionCase{"three_groups", 2, 2.5, 5, 40, 40, &spread_depos, {-1, 0, 1}},
        ConvolutionCase{"eleven_groups", 10, 0.5, 5, 40, 40, &spread_depos,
                        {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5}},
        ConvolutionCase{"even_group_count", 4, kPitch / 3, 5, 40, 40, &first_wire_depos,
                        {-1, 0, 1, 1}},
        ConvolutionCase{"no_neighbour_wires", 2, 2.5, 1, 40, 40, &spread_depos, {-1, 0, 1}},
        ConvolutionCase{"response_longer_than_window", 10, 0.5, 3, 600, 20, &spread_depos,
                        {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// A point charge on an impact edge goes wholly to that edge's group. Charge
// 1 mm below wire 10 lands in group 3; the same charge 1 mm above lands in its
// mirror group 7, which is convolved with the mirror image of group 3's
// responses. With a mirror-symmetric response the two signals are reflections
// of each other about wire 10.
TEST(ImpactTransform, MirrorGroupGivesReflectedSignal)
{
    auto pir = std::make_shared<FakePlaneResponse>(0.5, 5, 40, 40);
    constexpr int wire = 10;
    Plane below(10, {{80.0, wire * kPitch - 1.0, 2.0, 0.0, -5000.0}});
    Plane above(10, {{80.0, wire * kPitch + 1.0, 2.0, 0.0, -5000.0}});
    const Built first = build(pir, below.bd);
    const Built mirror = build(pir, above.bd);

    const auto first_lists = sample_again(below.bd, *first.transform);
    const auto mirror_lists = sample_again(above.bd, *mirror.transform);
    EXPECT_FALSE(first_lists.at(3).empty());
    EXPECT_FALSE(mirror_lists.at(7).empty());

    for (int d = -4; d <= 4; ++d) {
        EXPECT_TRUE(all_close(mirror.transform->waveform(wire + d),
                              first.transform->waveform(wire - d), 1e-4, 1e-3))
            << "offset " << d;
    }
    // Off-centre charge: the signal itself is not symmetric, so the check bites.
    EXPECT_FALSE(all_close(first.transform->waveform(wire + 1), first.transform->waveform(wire - 1),
                           1e-2, 1.0));
}

// Charge at every impact position meets every response, so the window needs
// room in ticks for the longest-lasting one, not for the central one: here the
// central response dies away after 4 ticks, the off-centre ones last 120. The
// signal must be the linear convolution, its whole tail inside the window and
// nothing wrapped around into the window's start.
TEST(ImpactTransform, WindowHoldsTheLongestResponseTail)
{
    constexpr int central = 4, tail = 120, nbins = 128;
    auto pir = std::make_shared<FakePlaneResponse>(0.5, 5, nbins, 2.5 * kPitch + 1e-6, [](int k) {
        const int len = k == 0 ? central : tail;
        Tarvel::realseq_t wave(nbins, 0.0f);
        for (int t = 0; t < len; ++t) wave[t] = float((1.0 - double(t) / len) / (1 + k));
        return std::make_pair(wave, len);
    });
    ASSERT_EQ(pir->closest(0.0)->waveform_pad(), central);
    ASSERT_EQ(pir->waveform_pad(), tail);
    Plane plane(10, {{40.0, 31.5, 2.0, 1.2, -4000.0}});
    const Built built = build(pir, plane.bd);
    const ImpactTransform& it = *built.transform;

    const Tarvel::array_xxf linear =
        direct_convolution(it, *pir, sample_again(plane.bd, it), nbins);
    const int ncols = it.end_tick() - it.start_tick();
    const double scale = linear.abs().maxCoeff();
    ASSERT_GT(scale, 0.0);
    EXPECT_TRUE((linear.rightCols(nbins).abs() <= 1e-6 * scale).all()) << "the tail is cut";
    EXPECT_TRUE(all_close(flat(it.signal()), flat(linear.leftCols(ncols)), 0.0, 1e-4 * scale));
}

TEST(ImpactTransform, EmptyPlaneGivesZeroMatrixOfTheWindow)
{
    auto pir = std::make_shared<FakePlaneResponse>(2.5, 5, 40, 40);
    Plane plane(2, {});
    const Built built = build(pir, plane.bd);
    const ImpactTransform& it = *built.transform;

    EXPECT_EQ(it.signal().rows(), it.end_ch() - it.start_ch());
    EXPECT_EQ(it.signal().cols(), it.end_tick() - it.start_tick());
    EXPECT_GT(it.signal().size(), 0);
    EXPECT_TRUE((it.signal() == 0.0f).all());
    EXPECT_EQ(tarvel_test::count_of(built.out, "qorm: m_vec_impact: -1 0 1 \n"), 1u);
    check_diagnostics(built.out, it, charge_lists_t(3));
}

TEST(ImpactTransform, ResponseBeyondReachIsAnError)
{
    // Spans five wires but reaches only one and a half pitches.
    auto pir = std::make_shared<FakePlaneResponse>(2.5, 5, 40, 40, 1.5 * kPitch);
    Plane plane(2, {});
    try {
        tarvel_test::capture([&] { ImpactTransform it(pir, plane.bd); });
        FAIL() << "expected a ValueError";
    }
    catch (const Tarvel::ValueError& e) {
        const std::string msg = Tarvel::message(e);
        EXPECT_NE(msg.find("group 0"), std::string::npos) << msg;
        EXPECT_NE(msg.find("wire offset -2"), std::string::npos) << msg;
    }
}

TEST(ImpactTransform, ChargeOutsideTheWindowIsAnError)
{
    // Three impact spacings per pitch against four impact bins per wire: the
    // window, reckoned in the response's spacing, misses charge on far wires.
    auto pir = std::make_shared<FakePlaneResponse>(kPitch / 3, 5, 40, 40);
    Plane plane(4, {{80.0, 80.0, 2.0, 1.0, -5000.0}});
    try {
        tarvel_test::capture([&] { ImpactTransform it(pir, plane.bd); });
        FAIL() << "expected an IndexError";
    }
    catch (const Tarvel::IndexError& e) {
        const std::string msg = Tarvel::message(e);
        EXPECT_NE(msg.find("outside the signal window"), std::string::npos) << msg;
    }
}

// The window starts at tick -1 (charge reaches tick 0) and ends past the last
// readout tick (charge reaches tick 199). The readout is then re-binned to
// 0, 200 and 400 ticks: the waveform always has one sample per readout tick,
// takes the window's columns where they exist and is zero elsewhere.
TEST(ImpactTransform, WaveformCutsTheWindowToTheReadout)
{
    auto pir = std::make_shared<FakePlaneResponse>(2.5, 5, 40, 40);
    Plane plane(2, {{1.0, 31.5, 1.5, 1.0, -4000.0}, {197.0, 46.0, 2.0, 1.0, -4000.0}});
    const Built built = build(pir, plane.bd);
    const ImpactTransform& it = *built.transform;
    ASSERT_EQ(it.start_tick(), -1);
    ASSERT_GT(it.end_tick(), kNTicks);
    ASSERT_LT(it.end_tick(), 2 * kNTicks);
    EXPECT_NE(it.waveform(6)[0], 0.0f);
    EXPECT_EQ(it.waveform(6)[0], it.signal()(6 - it.start_ch(), 1));

    for (int nsamples : {0, kNTicks, 2 * kNTicks}) {
        plane.tbins = Tarvel::Binning(nsamples, 0.0, nsamples * kTick);
        for (int wire : {it.start_ch() - 1, it.end_ch()}) {
            EXPECT_EQ(it.waveform(wire), Tarvel::realseq_t(nsamples, 0.0f)) << "wire " << wire;
        }
        for (int wire : {it.start_ch(), 6, 9, it.end_ch() - 1}) {
            Tarvel::realseq_t expected(nsamples, 0.0f);
            for (int tick = 0; tick < std::min(nsamples, it.end_tick()); ++tick) {
                expected[tick] = it.signal()(wire - it.start_ch(), tick - it.start_tick());
            }
            EXPECT_EQ(it.waveform(wire), expected)
                << "wire " << wire << ", " << nsamples << " ticks";
        }
    }
}

// The response spectra of a window shape are made once for all workspaces of
// one cache (the DepoTransforms of a job share the process's), whatever the
// events: windows of nearly the same extent share one shape. A new plane
// response object, even at the address of a gone one, has its own; a cache
// without room keeps nothing.
TEST(ImpactTransform, ResponseSpectraAreMadeOncePerShapeAndPlaneResponse)
{
    std::vector<DepoSpec> moved = spread_depos;  // another event, a little later and higher
    for (DepoSpec& d : moved) {
        d.tick += 3.5;
        d.pitch += 1.5;
    }
    const auto convolve = [](const std::shared_ptr<FakePlaneResponse>& pir,
                             const std::vector<DepoSpec>& depos, ConvolutionWorkspace& workspace) {
        Plane plane(2, depos);
        std::unique_ptr<ImpactTransform> it;
        tarvel_test::capture([&] { it = std::make_unique<ImpactTransform>(pir, plane.bd, workspace); });
        return std::make_pair(it->end_ch() - it->start_ch(), it->end_tick() - it->start_tick());
    };
    auto cache = std::make_shared<ResponseSpectraCache>();
    ConvolutionWorkspace first(cache), second(cache);
    auto pir = std::make_shared<FakePlaneResponse>(2.5, 5, 40, 40);
    const auto shape = convolve(pir, spread_depos, first);
    EXPECT_EQ(convolve(pir, moved, first), shape) << "nearby extents share a window shape";
    EXPECT_EQ(convolve(pir, spread_depos, second), shape);
    EXPECT_EQ(cache->computed(), 1u);
    EXPECT_GT(cache->bytes(), 0u);

    auto other = std::make_shared<FakePlaneResponse>(2.5, 5, 40, 40);
    convolve(other, spread_depos, second);
    EXPECT_EQ(cache->computed(), 2u);
    pir.reset();
    auto reborn = std::make_shared<FakePlaneResponse>(2.5, 5, 40, 40);
    convolve(reborn, spread_depos, first);
    EXPECT_EQ(cache->computed(), 3u);

    auto no_room = std::make_shared<ResponseSpectraCache>(0);
    ConvolutionWorkspace tight(no_room);
    for (int event = 0; event < 2; ++event) convolve(other, spread_depos, tight);
    EXPECT_EQ(no_room->computed(), 2u);
    EXPECT_EQ(no_room->bytes(), 0u);
}
