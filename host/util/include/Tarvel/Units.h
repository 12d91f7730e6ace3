/// System of units of the host: lengths in mm, times in ns, energies in MeV,
/// charge in units of the positron charge (so a depo's charge counts electrons).
#ifndef TARVEL_UNITS_H
#define TARVEL_UNITS_H

namespace Tarvel::units {

constexpr double millimeter = 1.0;
constexpr double mm = millimeter;
constexpr double micrometer = 1e-3 * mm;
constexpr double um = micrometer;
constexpr double centimeter = 10.0 * mm;
constexpr double cm = centimeter;
constexpr double meter = 1000.0 * mm;
constexpr double m = meter;
constexpr double cm2 = cm * cm;

constexpr double nanosecond = 1.0;
constexpr double ns = nanosecond;
constexpr double microsecond = 1000.0 * ns;
constexpr double us = microsecond;
constexpr double millisecond = 1e6 * ns;
constexpr double ms = millisecond;
constexpr double second = 1e9 * ns;
constexpr double s = second;

constexpr double megaelectronvolt = 1.0;
constexpr double MeV = megaelectronvolt;
constexpr double electronvolt = 1e-6 * MeV;
constexpr double eV = electronvolt;
constexpr double keV = 1e3 * eV;

constexpr double eplus = 1.0;
constexpr double coulomb = eplus / 1.602176634e-19;
constexpr double fC = 1e-15 * coulomb;

constexpr double megavolt = megaelectronvolt / eplus;
constexpr double volt = 1e-6 * megavolt;
constexpr double V = volt;
constexpr double kilovolt = 1e3 * volt;
constexpr double kV = kilovolt;
constexpr double millivolt = 1e-3 * volt;
constexpr double mV = millivolt;

constexpr double kelvin = 1.0;
constexpr double K = kelvin;

}  // namespace Tarvel::units

#endif
