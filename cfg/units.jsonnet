// The host's system of units: lengths in mm, times in ns, energies in MeV,
// charge in positron charges. Write quantities as value*unit (4.7*units.mm,
// 1.6*units.mm/units.us); the same values as the host's Tarvel/Units.h.
{
  millimeter: 1.0,
  mm: self.millimeter,
  micrometer: 1e-3 * self.mm,
  um: self.micrometer,
  centimeter: 10.0 * self.mm,
  cm: self.centimeter,
  meter: 1000.0 * self.mm,
  m: self.meter,
  cm2: self.cm * self.cm,

  nanosecond: 1.0,
  ns: self.nanosecond,
  microsecond: 1000.0 * self.ns,
  us: self.microsecond,
  millisecond: 1e6 * self.ns,
  ms: self.millisecond,
  second: 1e9 * self.ns,
  s: self.second,

  megaelectronvolt: 1.0,
  MeV: self.megaelectronvolt,
  electronvolt: 1e-6 * self.MeV,
  eV: self.electronvolt,
  keV: 1e3 * self.eV,

  eplus: 1.0,
  coulomb: self.eplus / 1.602176634e-19,
  fC: 1e-15 * self.coulomb,

  megavolt: self.megaelectronvolt / self.eplus,
  volt: 1e-6 * self.megavolt,
  V: self.volt,
  kilovolt: 1e3 * self.volt,
  kV: self.kilovolt,
  millivolt: 1e-3 * self.volt,
  mV: self.millivolt,

  kelvin: 1.0,
  K: self.kelvin,

  // Angles (radians), for wire directions.
  degree: 3.141592653589793 / 180.0,
  radian: 1.0,
}
