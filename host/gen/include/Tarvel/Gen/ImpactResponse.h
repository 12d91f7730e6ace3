/// The response of a wire to unit charge at one impact position.
#ifndef TARVEL_IMPACTRESPONSE_H
#define TARVEL_IMPACTRESPONSE_H

#include "Tarvel/IPlaneImpactResponse.h"

namespace Tarvel {

class ImpactResponse : public IImpactResponse {
public:
    /// The spectrum is the DFT of the waveform, computed once here.
    ImpactResponse(int impact, realseq_t waveform, int waveform_pad);

    const compseq_t& spectrum() const override { return m_spectrum; }
    const realseq_t& waveform() const override { return m_waveform; }
    int waveform_pad() const override { return m_waveform_pad; }
    int impact() const override { return m_impact; }

private:
    int m_impact;
    realseq_t m_waveform;
    compseq_t m_spectrum;
    int m_waveform_pad;
};

}  // namespace Tarvel

#endif
