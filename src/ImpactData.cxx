/// ImpactData: the charge and interpolation-weight waveforms of one impact
/// position, summed over the diffusions whose patches touch it.
#include "TarvelDuvIdoriv/ImpactData.h"

#include "Tarvel/Exceptions.h"

#include <algorithm>
#include <string>

using namespace Tarvel;

namespace DuvIdoriv {

ImpactData::ImpactData(int impact) : m_impact(impact) {}

void ImpactData::add(GaussianDiffusion::pointer diffusion)
{
    m_diffusions.push_back(std::move(diffusion));
}

// The first call with a positive nticks fills the caches; later calls return early whatever their
// nticks, so every diffusion must be added before it.
void ImpactData::calculate(int nticks) const
{
    if (nticks < 0) {
        TARVEL_THROW(ValueError() << errmsg{"negative number of ticks: " + std::to_string(nticks)});
    }
    // A non-empty waveform marks the caches as filled.
    if (!m_waveform.empty() || nticks == 0) return;

    m_waveform.assign(nticks, 0.0f);
    m_weights.assign(nticks, 0.0f);
    for (const auto& diff : m_diffusions) {
        const auto& patch = diff->patch();
        // Row of this impact within the patch: impact 12 with a patch offset of 10 reads row 2. A
        // diffusion whose patch misses the impact adds nothing.
        const int pbin = m_impact - diff->poffset_bin();
        if (pbin < 0 || pbin >= patch.rows()) continue;

        const double weight = diff->weights().at(pbin);
        const int toffset_bin = diff->toffset_bin();
        for (int tbin = 0; tbin < patch.cols(); ++tbin) {
            const int absbin = tbin + toffset_bin;
            // Clips the patch to the readout: with a time offset of -2, tbins 0 and 1 are dropped
            // and tbin 2 lands on tick 0.
            if (absbin < 0 || absbin >= nticks) continue;
            const float charge = patch(pbin, tbin);
            m_waveform[absbin] += charge;
            // Holds charge times weight, not a normalised weight; the sum is formed in double and
            // rounded on storing.
            m_weights[absbin] = float(m_weights[absbin] + double(charge) * weight);
        }
    }
    m_spectrum = Waveform::dft(m_waveform);
    m_weight_spectrum = Waveform::dft(m_weights);
}

std::pair<double, double> ImpactData::span(double nsigma) const
{
    if (m_diffusions.empty()) return {0.0, 0.0};
    // Seeding from a real range rather than zero keeps time 0 from stretching the span.
    auto result = m_diffusions.front()->time_desc().sigma_range(nsigma);
    for (const auto& diff : m_diffusions) {
        const auto range = diff->time_desc().sigma_range(nsigma);
        result.first = std::min(result.first, range.first);
        result.second = std::max(result.second, range.second);
    }
    return result;
}

}  // namespace DuvIdoriv
