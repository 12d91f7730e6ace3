/// Shaping response of cold front-end electronics: a CR-RC^4 semi-Gaussian,
///     h(t) = gain * (t / tau)^4 * exp(4 - t / tau) / 4^4,  tau = peaking / 4,
/// zero before t = 0, whose maximum, at t = peaking, equals the gain.
#ifndef TARVEL_COLDELECRESPONSE_H
#define TARVEL_COLDELECRESPONSE_H

namespace Tarvel {

class ColdElecResponse {
public:
    /// gain: output per unit input charge at the peak (e.g. 14 mV/fC);
    /// peaking: time from the charge impulse to the peak (e.g. 2 us).
    ColdElecResponse(double gain, double peaking);

    double operator()(double time) const;
    double gain() const { return m_gain; }
    double peaking() const { return m_peaking; }
    /// Integral over all time: gain * tau * 4! * e^4 / 4^4.
    double integral() const;

private:
    double m_gain, m_peaking;
};

}  // namespace Tarvel

#endif
