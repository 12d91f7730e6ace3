// The response of a wire to unit charge at one impact position.
#include "Tarvel/Gen/ImpactResponse.h"

#include <utility>

namespace Tarvel {

ImpactResponse::ImpactResponse(int impact, realseq_t waveform, int waveform_pad)
    : m_impact(impact), m_waveform(std::move(waveform)), m_spectrum(Waveform::dft(m_waveform)),
      m_waveform_pad(waveform_pad)
{}

}  // namespace Tarvel
