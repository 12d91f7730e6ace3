// The components a "DuvIdorivDepoTransform" configuration may name in the
// fuzz target, made as a job would make them before configuring the transform;
// the suite's test of that target's findings makes the same ones.
#ifndef TARVEL_FUZZ_TRANSFORMPARTS_H
#define TARVEL_FUZZ_TRANSFORMPARTS_H

#include "HostComponents.h"

#include "Tarvel/IRandom.h"

#include <string>

namespace tarvel_fuzz {

/// Load the plugins and make "AnodePlane:fuzz1" (one face), "AnodePlane:fuzz2"
/// (two faces), "PlaneImpactResponse:fuzz_u", "..._v", "..._w" (pitch 5 mm,
/// tick 500 ns; read from a response file written into dir, which may go
/// afterwards) and "Random:fuzz". Kokkos must be running already.
inline void make_transform_parts(const std::string& dir)
{
    tarvel_test::load_plugins({"TarvelGen", "TarvelDuvIdoriv"});
    tarvel_test::make_plane_responses(dir, "fuzz", 5.0, 500.0, 64);
    tarvel_test::make_configured<Tarvel::IAnodePlane>("AnodePlane:fuzz1",
                                                      tarvel_test::simple_anode_config(1, 20, 5.0));
    tarvel_test::make_configured<Tarvel::IAnodePlane>("AnodePlane:fuzz2",
                                                      tarvel_test::simple_anode_config(2, 20, 5.0));
    Tarvel::Factory::lookup_tn<Tarvel::IRandom>("Random:fuzz");
}

}  // namespace tarvel_fuzz

#endif
