// Induction planes whose wires wrap around the frame of a two-face anode. Each
// channel is one conductor: it starts on the top edge (largest y) of face 0 or
// face 1, runs down at the plane's angle and wraps around the frame's side
// edges from face to face until it leaves the frame at the bottom edge.
#ifndef TARVEL_GEN_WRAPPEDPLANES_H
#define TARVEL_GEN_WRAPPEDPLANES_H

#include "Tarvel/IWirePlane.h"

#include <array>

namespace Tarvel {

/// The frame the wires wrap around: one y-z rectangle, the same on both faces.
/// A wrap around a side edge keeps the conductor's y (the edge has no depth).
struct WrapFrame {
    double height = 0;  ///< along y (mm)
    double width = 0;   ///< along z (mm)
    double center_y = 0, center_z = 0;
};

/// One wrapped plane. The wrap closes (each face is one regular comb of wires)
/// when nchannels * pitch / cos(angle) = 2 * width: wrap_pitch.
struct WrappedPlaneLayout {
    double angle = 0;  ///< wire direction on face 0 from the y axis toward z; face 1 has -angle
    double pitch = 0;  ///< wire spacing on each face (mm)
    int nchannels = 0;
    std::array<double, 2> x{};  ///< drift-axis position of the plane on face 0 and face 1
    int channel_start = 0;      ///< channel of conductor 0; conductor k is channel_start + k
    int first_wire_ident = 0;   ///< ident of the first segment; the others count on
};

/// The pitch with which nchannels conductors at angle close the wrap around a frame of width.
double wrap_pitch(double width, double angle, int nchannels);

/// The plane's wire segments on face 0 and face 1 (planes with ident and
/// WirePlaneId(layer, face, anode)), each face's wires in pitch order. Raises
/// ValueError when a face gets fewer than two segments.
std::array<IWirePlane::pointer, 2> wrapped_planes(int ident, WirePlaneLayer_t layer, int anode,
                                                  const WrapFrame& frame,
                                                  const WrappedPlaneLayout& layout);

}  // namespace Tarvel

#endif
