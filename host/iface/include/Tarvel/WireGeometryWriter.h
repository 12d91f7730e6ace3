/// The entry point through which a plugin writes the wire geometry file of a
/// job's anodes, so the app needs no concrete anode type: the host components'
/// plugin exports it unmangled, under this name.
#ifndef TARVEL_WIREGEOMETRYWRITER_H
#define TARVEL_WIREGEOMETRYWRITER_H

#include "Tarvel/IAnodePlane.h"

#include <string>

namespace Tarvel {

constexpr const char* wire_geometry_writer_symbol = "tarvel_write_wire_geometry";

/// Write the file of every anode in anodes (each once, the members of a set of
/// anodes in place of the set), gzip-compressed when path ends in ".gz".
using WireGeometryWriter = void (*)(const std::string& path, const std::vector<IAnodePlane::pointer>& anodes);

}  // namespace Tarvel

#endif
