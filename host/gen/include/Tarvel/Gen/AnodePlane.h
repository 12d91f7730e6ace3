/// An anode built from its configuration: one or two faces of wire planes.
///
/// Configuration ("AnodePlane"); lengths in mm, angles in radians:
///   "ident"   int >= 0, default 0: the anode's ident, part of every WirePlaneId.
///   "center"  [y, z], optional: centre of the wire planes in y-z for faces that
///             give none; default the face's sensitive-box centre, else (0, 0).
///   "wires"   a wire geometry file (Tarvel/Gen/WireGeometryFile.h), default ""
///             for none: the faces of the file's anode of this "ident". It is
///             the whole geometry: "faces", "center" and "wrap" must then be absent.
///   "faces"   array of one or two faces; the array position is the face number
///             of the WirePlaneIds. Each face:
///     "ident"            int, default the array position.
///     "sensitive"        [[x0, y0, z0], [x1, y1, z1]]: corners of the box whose depos
///                        the face reads; null or absent makes the face insensitive.
///     "response_plane"   x of the plane at which the field responses start.
///     "drift_direction"  +1 or -1, optional: sign of the electrons' motion along x;
///                        default -1 when the box centre lies at larger x than the
///                        response plane, else +1; -1 without a box.
///     "center"           [y, z], optional: overrides the anode's "center".
///     "planes"           array of wire planes in the order drifting charge meets
///                        them; positions 0, 1, 2 are the layers u, v, w. A face of
///                        more than three planes needs an "ident" on every plane (the
///                        planes past the third have no layer). Each plane:
///       "ident"          int, default the array position.
///       "angle"          wire direction from the y axis toward z, default 0
///                        (vertical wires, pitch along z).
///       "pitch"          wire spacing, > 0.
///       "nwires"         number of wires, >= 2.
///       "x"              drift-axis position of the plane.
///       "channel_start"  channel of the first wire (>= 0), optional; default the
///                        channel after the previous plane's last one, counting
///                        over the planes and faces of the anode from 0.
///   "wrap"    optional: the two faces' induction planes wrap around the anode's
///             frame (see below); needs exactly two faces.
///     "height"   frame height along y, > 0.
///     "width"    frame width along z, > 0.
///     "planes"   one or two wrapped planes, the first planes (layers u, v) of both
///                faces; a face's own "planes" follow them. Each:
///       "ident"          int, default the array position.
///       "angle"          wire direction on face 0 from the y axis toward z, not 0,
///                        |angle| < pi/2; face 1's wires run at -angle.
///       "nchannels"      conductors (channels), >= 2.
///       "pitch"          optional; default 2 * width * cos(angle) / nchannels, the
///                        pitch that closes the wrap; a given one must equal it
///                        (relative 1e-6).
///       "x"              [x on face 0, x on face 1].
///       "channel_start"  channel of conductor 0, default as for straight planes.
///   The frame is the rectangle height x width about the anode's "center" (default
///   [0, 0]; faces take no "center"); straight planes are centred on it and clipped
///   to it. Conductor k starts on the top edge (largest y) at (k + 1/2) * pitch /
///   cos(angle) along the edges, measured from the side edge of face 0 that
///   descending wires move away from, past face 0's edge onto face 1's; it runs down,
///   wraps around a side edge onto the other face (keeping its y) whenever it meets
///   one, and ends at the bottom edge. Its segments are numbered from 0 in that order.
/// Wire segments are clipped to the face's y-z rectangle: the sensitive box's, or
/// for an insensitive face the square about the centre as wide as its widest plane.
/// Impact positions are the Pimpos default, 10 per pitch, so plane responses must
/// have impact = pitch / 10.
/// A bad value raises ValueError naming the anode, the face and plane positions,
/// the key and the value; a failed configure leaves the anode as it was.
#ifndef TARVEL_ANODEPLANE_H
#define TARVEL_ANODEPLANE_H

#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"

namespace Tarvel {

class AnodePlane : public IAnodePlane, public IConfigurable {
public:
    /// No faces until configured.
    AnodePlane() = default;
    AnodePlane(int ident, IAnodeFace::vector faces);

    /// The keys of the last configuration ("faces" empty when there was none).
    Configuration default_configuration() const override;
    /// Absent "faces" and "center" rebuild the last configured ones (for a new "ident").
    void configure(const Configuration& cfg) override;
    std::vector<std::string> input_file_keys() const override { return {"wires"}; }

    int ident() const override { return m_ident; }
    int nfaces() const override { return int(m_faces.size()); }
    IAnodeFace::vector faces() const override { return m_faces; }
    std::vector<int> channels() const override { return m_channels; }

private:
    int m_ident = 0;
    IAnodeFace::vector m_faces;
    std::vector<int> m_channels;
    Configuration m_faces_cfg{Json::arrayValue};
    Configuration m_center_cfg;
    Configuration m_wrap_cfg;
    std::string m_wires;
};

}  // namespace Tarvel

#endif
