/// The diffusions touching one impact position, accumulated into a charge
/// waveform, a linear-interpolation weight waveform and their spectra.
#ifndef TARVELDUVIDORIV_IMPACTDATA_H
#define TARVELDUVIDORIV_IMPACTDATA_H

#include "TarvelDuvIdoriv/GaussianDiffusion.h"

#include "Tarvel/Waveform.h"

#include <memory>
#include <utility>
#include <vector>

namespace DuvIdoriv {

class ImpactData {
public:
    using pointer = std::shared_ptr<ImpactData>;

    explicit ImpactData(int impact);

    void add(GaussianDiffusion::pointer diffusion);
    const std::vector<GaussianDiffusion::pointer>& diffusions() const { return m_diffusions; }
    int impact_number() const { return m_impact; }

    /// Fill the waveforms and spectra over nticks ticks; the first call with
    /// nticks > 0 wins. Patch ticks outside [0, nticks) are skipped; a
    /// negative nticks raises ValueError.
    void calculate(int nticks) const;

    const Tarvel::realseq_t& waveform() const { return m_waveform; }
    const Tarvel::compseq_t& spectrum() const { return m_spectrum; }
    const Tarvel::realseq_t& weightform() const { return m_weights; }
    const Tarvel::compseq_t& weight_spectrum() const { return m_weight_spectrum; }

    /// (lowest, highest) time reached by the diffusions at nsigma; (0, 0) for none.
    std::pair<double, double> span(double nsigma = 3.0) const;

private:
    int m_impact;
    mutable Tarvel::realseq_t m_waveform;
    mutable Tarvel::compseq_t m_spectrum;
    mutable Tarvel::realseq_t m_weights;
    mutable Tarvel::compseq_t m_weight_spectrum;
    std::vector<GaussianDiffusion::pointer> m_diffusions;
};

}  // namespace DuvIdoriv

#endif
