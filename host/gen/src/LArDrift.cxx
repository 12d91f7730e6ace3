/*
 * Computes the electron drift speed in liquid argon as mobility times field strength; the field's
 * sign is ignored.
 */
#include "Tarvel/Gen/LArDrift.h"

#include "Tarvel/Units.h"

#include <cmath>

namespace Tarvel {

double lar_drift_speed(double efield, double temperature)
{
    using namespace units;
    constexpr double a0 = 551.6, a1 = 7158.3, a2 = 4440.43, a3 = 4.29, a4 = 43.63, a5 = 0.2053;
    // The fit's coefficients expect the field as a plain number in kV/cm.
    const double e = std::abs(efield) / (kV / cm);
    const double mobility = (a0 + a1 * e + a2 * std::pow(e, 1.5) + a3 * std::pow(e, 2.5)) /
                            (1 + (a1 / a0) * e + a4 * e * e + a5 * e * e * e) *
                            std::pow(temperature / 89.0, -1.5);  // cm^2/V/s
    return mobility * (cm2 / (V * s)) * std::abs(efield);
}

}  // namespace Tarvel
