/// The bounds a depo keeps to be simulated: every field finite, widths not
/// negative, the charge within max_depo_charge electrons. Depo sources refuse
/// depos outside them and the simulation skips any that still arrive, so that
/// no frame is made of overflowing floats.
#ifndef TARVEL_DEPOCHECKS_H
#define TARVEL_DEPOCHECKS_H

#include "Tarvel/IDepo.h"

#include <string>

namespace Tarvel {

/// Largest |charge| of a depo, in electrons: far above any physical deposit (a
/// MeV frees some 4e4 electrons), far below the charge at which the sums of a
/// frame's cells would overflow a float.
constexpr double max_depo_charge = 1e15;

/// What makes the depo unusable, worded to follow "its": for example "time is
/// nan" or "charge -1e+36 is beyond +-1e+15 electrons"; empty when nothing does.
std::string depo_fault(const IDepo& depo);

}  // namespace Tarvel

#endif
