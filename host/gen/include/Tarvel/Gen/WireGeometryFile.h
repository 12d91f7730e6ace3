/// Wire geometry files: the anodes of a detector as JSON (gzip-compressed when
/// the name ends in ".gz"; either is read).
///
///     {"wire_geometry_version": 1,
///      "anodes": [{"ident": 0, "faces": [{
///          "ident": 0, "sensitive": [[x0, y0, z0], [x1, y1, z1]] or null,
///          "response_plane": x, "drift_direction": +1 or -1,
///          "planes": [{"ident": 0,
///                      "pitch_frame": {...},        (optional, see below)
///                      "wires": [{"ident": 0, "channel": 0, "segment": 0,
///                                 "ends": [[x, y, z], [x, y, z]]}, ...]}, ...]}]}]}
///
/// Lengths in mm. A face's array position is its face number; a plane's
/// position 0, 1, 2 its layer u, v, w. "segment" is the wire's place along its
/// channel's conductor (0, 1, ...). The wires of a plane may come in any order:
/// a plane's wires are numbered by their pitch coordinate. "pitch_frame"
/// {"origin": [x, y, z], "wire_direction": [...], "pitch_direction": [...],
/// "first_wire": p0, "last_wire": p1} fixes the plane's pitch coordinates
/// exactly (written so that a written anode reads back to the last bit); without
/// it they are derived from the wires: the wire direction is the mean of the
/// wires' (pointing toward +y, else +z), the pitch direction is x cross wire,
/// and pitch 0 lies midway between the outermost wires.
///
/// The checks, each raising ValueError naming the file, anode, face, plane,
/// wire and the value: every number finite and every key known; at least two
/// wires per plane; each wire parallel to the plane's direction within
/// parallel_tolerance (radians) and its ends at the plane's x within
/// position_tolerance; each wire's pitch coordinate within pitch_tolerance
/// pitches of its place on an even spacing; the ends inside the sensitive box's
/// y-z rectangle within position_tolerance; a channel on one plane index of
/// one anode only (a wrapped channel reads the same plane index of both
/// faces), and each (channel, segment) once.
#ifndef TARVEL_GEN_WIREGEOMETRYFILE_H
#define TARVEL_GEN_WIREGEOMETRYFILE_H

#include "Tarvel/Configuration.h"
#include "Tarvel/IAnodePlane.h"

#include <string>
#include <vector>

namespace Tarvel::WireGeometryFile {

constexpr int version = 1;
constexpr double parallel_tolerance = 1e-5;  ///< radians
constexpr double pitch_tolerance = 1e-3;     ///< fraction of the pitch
constexpr double position_tolerance = 1e-3;  ///< mm

/// The faces of the anode of this ident in the file; the whole file is checked.
IAnodeFace::vector read_faces(const std::string& path, int anode);

/// The document of these anodes, each wire with its segment along its conductor.
Configuration document(const std::vector<IAnodePlane::pointer>& anodes);

/// Write the document of these anodes, a set of anodes (AnodeSet) written as its
/// members and each anode once, gzip-compressed when path ends in ".gz".
void write(const std::string& path, const std::vector<IAnodePlane::pointer>& anodes);

}  // namespace Tarvel::WireGeometryFile

#endif
