// ImpactData: per-impact charge and weight waveforms summed over the
// diffusions that touch the impact position.
#include "TarvelDuvIdoriv/ImpactData.h"

#include "CaptureStreams.h"
#include "TestHelpers.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/SimpleDepo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace DuvIdoriv;
using tarvel_test::all_close;

namespace {

const Tarvel::Binning tbins(100, 0.0, 100 * 500.0);  // 500 ns ticks
const Tarvel::Binning pbins(40, 0.0, 20.0);          // 0.5 mm impact bins
constexpr double nsigma = 3.0;

/// A diffusion sampled on the host binnings above (linear weights).
GaussianDiffusion::pointer sampled(double time, double pitch, double charge = -1000.0)
{
    auto depo = std::make_shared<Tarvel::SimpleDepo>(time, Tarvel::Point(0, 0, pitch), charge);
    // The widths are 1500 ns, or 3 ticks, and 0.6 mm, or 1.2 impact bins, so the charge spreads
    // over several rows and columns of the patch.
    auto diff =
        std::make_shared<GaussianDiffusion>(depo, GausDesc(time, 1500.0), GausDesc(pitch, 0.6));
    // Sampling has to happen before the diffusion is handed out, because the tests read its patch,
    // offsets and weights directly.
    tarvel_test::capture([&] { diff->set_sampling(tbins, pbins, nsigma, nullptr, 2); });
    return diff;
}

/// Row pbin of a diffusion's patch placed on its ticks over nticks ticks.
Tarvel::realseq_t placed_row(const GaussianDiffusion& diff, int pbin, int nticks)
{
    Tarvel::realseq_t wave(nticks, 0.0f);
    for (int t = 0; t < diff.patch().cols(); ++t) {
        // Patch rows run over impacts and columns over ticks, both counted from the patch's own
        // offsets. at() throws if the patch reaches past nticks, so callers pass the full tick
        // count.
        wave.at(diff.toffset_bin() + t) = diff.patch()(pbin, t);
    }
    return wave;
}

}  // namespace

TEST(ImpactData, OnlyDiffusionsCoveringTheImpactContribute)
{
    const auto diff = sampled(20000.0, 5.2);
    const int first = diff->poffset_bin();
    const int rows = int(diff->patch().rows());
    ASSERT_GT(rows, 0);

    // The patch covers the half-open range from first to first + rows. If first were 6 and rows 8,
    // impacts 5 and 14 would be the nearest misses and 13 the last hit.
    for (int impact : {first - 1, first + rows}) {
        ImpactData data(impact);
        data.add(diff);
        data.calculate(tbins.nbins());
        // A miss still gives a waveform of full length, all zeros, not an empty one.
        EXPECT_EQ(data.waveform(), Tarvel::realseq_t(tbins.nbins(), 0.0f)) << "impact " << impact;
        EXPECT_EQ(data.weightform(), Tarvel::realseq_t(tbins.nbins(), 0.0f)) << "impact " << impact;
    }

    ImpactData inside(first + rows - 1);
    inside.add(diff);
    inside.calculate(tbins.nbins());
    EXPECT_TRUE(all_close(inside.waveform(), placed_row(*diff, rows - 1, tbins.nbins())));
}

TEST(ImpactData, OverlappingDiffusionsSumTickByTick)
{
    const auto early = sampled(20000.0, 5.2);
    // Three ticks later, 0.2 mm higher and three times the charge, so swapping or dropping one of
    // the two changes the sums.
    const auto late = sampled(21500.0, 5.4, -3000.0);
    const int impact = early->poffset_bin() + 3;
    // A negative difference would index before the first row of the later patch.
    ASSERT_GE(impact - late->poffset_bin(), 0);
    const int nticks = tbins.nbins();

    ImpactData data(impact);
    data.add(early);
    data.add(late);
    data.calculate(nticks);

    Tarvel::realseq_t charge(nticks, 0.0f), weighted(nticks, 0.0f);
    for (const auto& diff : {early, late}) {
        // One impact can be a different row in each patch, so the row is worked out per diffusion.
        const int pbin = impact - diff->poffset_bin();
        const auto row = placed_row(*diff, pbin, nticks);
        for (int t = 0; t < nticks; ++t) {
            charge[t] += row[t];
            // The weight belongs to the impact row and is the same for all its ticks.
            weighted[t] += row[t] * float(diff->weights().at(pbin));
        }
    }
    EXPECT_TRUE(all_close(data.waveform(), charge, 1e-6, 1e-3));
    EXPECT_TRUE(all_close(data.weightform(), weighted, 1e-5, 1e-3));

    // The spectra are of the waveforms: their DC terms are the sums.
    ASSERT_EQ(data.spectrum().size(), std::size_t(nticks));
    ASSERT_EQ(data.weight_spectrum().size(), std::size_t(nticks));
    const double total = std::accumulate(charge.begin(), charge.end(), 0.0);
    const double weighted_total = std::accumulate(weighted.begin(), weighted.end(), 0.0);
    // The charges are negative, so the tolerance needs the absolute value; a negative bound could
    // never be met.
    EXPECT_NEAR(data.spectrum()[0].real(), total, 1e-4 * std::abs(total));
    EXPECT_NEAR(data.weight_spectrum()[0].real(), weighted_total, 1e-4 * std::abs(weighted_total));
}

TEST(ImpactData, FirstCalculationWins)
{
    const auto diff = sampled(20000.0, 5.2);
    ImpactData data(diff->poffset_bin() + 2);
    data.add(diff);

    data.calculate(0);  // nothing to fill: a later call still calculates
    EXPECT_TRUE(data.waveform().empty());
    EXPECT_TRUE(data.spectrum().empty());

    data.calculate(tbins.nbins());
    // Copies, not references: the comparison below needs the values from before the second
    // calculate().
    const auto waveform = data.waveform();
    const auto weights = data.weightform();
    ASSERT_EQ(waveform.size(), std::size_t(tbins.nbins()));

    // A recalculation would show up twice over: doubled charge from the identical diffusion, and
    // 50 samples instead of 100.
    data.add(sampled(20000.0, 5.2));
    data.calculate(50);
    EXPECT_EQ(data.waveform(), waveform);
    EXPECT_EQ(data.weightform(), weights);
}

TEST(ImpactData, TicksBeyondTheWaveformAreSkipped)
{
    const auto diff = sampled(20000.0, 5.2);
    const int pbin = 2;
    const int nticks = diff->toffset_bin() + 2;  // cuts the patch after two ticks
    ImpactData data(diff->poffset_bin() + pbin);
    data.add(diff);
    data.calculate(nticks);

    // The row is laid out over the full binning first, since placed_row() would throw on the short
    // one, and then cut. With a tick offset of 31, nticks is 33 and only ticks 31 and 32 keep
    // charge.
    auto expected = placed_row(*diff, pbin, tbins.nbins());
    expected.resize(nticks);
    EXPECT_TRUE(all_close(data.waveform(), expected));
}

TEST(ImpactData, NegativeTickCountIsRejected)
{
    ImpactData data(3);
    EXPECT_THROW(data.calculate(-1), Tarvel::ValueError);
}

TEST(ImpactData, SpanCoversEveryDiffusion)
{
    ImpactData data(3);
    // With no diffusions the span is a plain pair of zeros. No calculate() is needed before
    // span().
    EXPECT_EQ(data.span(nsigma), std::make_pair(0.0, 0.0));

    data.add(sampled(20000.0, 5.2));
    EXPECT_EQ(data.span(nsigma), std::make_pair(20000.0 - 4500.0, 20000.0 + 4500.0));

    data.add(sampled(30000.0, 5.2));
    // Added out of time order, so the last diffusion added is not the one that sets the upper end.
    data.add(sampled(25000.0, 5.2));
    // The width factor is the argument, not the 3 sigma used for sampling: 2 x 1500 ns on either
    // side gives 17000 to 33000.
    EXPECT_EQ(data.span(2.0), std::make_pair(20000.0 - 3000.0, 30000.0 + 3000.0));
}
