/// Electron drift in liquid argon.
#ifndef TARVEL_LARDRIFT_H
#define TARVEL_LARDRIFT_H

namespace Tarvel {

/// Electron drift speed (host units, length per time) in a field of the given
/// magnitude (host units, voltage per length) at the given temperature (K),
/// from the mobility fit mu = (a0 + a1 E + a2 E^1.5 + a3 E^2.5) /
/// (1 + (a1/a0) E + a4 E^2 + a5 E^3) * (T / 89 K)^-1.5, E in kV/cm,
/// a = (551.6, 7158.3, 4440.43, 4.29, 43.63, 0.2053) cm^2/V/s; speed = mu E.
double lar_drift_speed(double efield, double temperature = 87.0);

}  // namespace Tarvel

#endif
