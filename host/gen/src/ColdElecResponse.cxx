/*
 * Evaluates a pulse that rises as the fourth power of time, decays exponentially and peaks at the
 * gain: at time = peaking, x is 4 and the value is gain * 1 * exp(0).
 */
#include "Tarvel/Gen/ColdElecResponse.h"

#include "Tarvel/Exceptions.h"

#include <cmath>
#include <string>

namespace Tarvel {

ColdElecResponse::ColdElecResponse(double gain, double peaking) : m_gain(gain), m_peaking(peaking)
{
    // Written as a negation so that NaN is refused too.
    if (!(peaking > 0)) {
        TARVEL_THROW(ValueError() << errmsg{"electronics peaking time must be positive, got " +
                                            std::to_string(peaking)});
    }
}

double ColdElecResponse::operator()(double time) const
{
    if (time <= 0) return 0.0;
    const double x = time / (m_peaking / 4.0);
    return m_gain * std::pow(x / 4.0, 4) * std::exp(4.0 - x);
}

double ColdElecResponse::integral() const
{
    // The integral of x^4 * exp(-x) from 0 to infinity is 4! = 24; 1/256 comes from (x/4)^4, and
    // peaking/4 from changing the variable from time to x.
    return m_gain * (m_peaking / 4.0) * 24.0 * std::exp(4.0) / 256.0;
}

}  // namespace Tarvel
