// Laying out wrapped conductors: walking each one down the frame, face to
// face, and gathering each face's segments into a regular plane.
//
// The walk uses the frame's surface unrolled: u runs along the top edge of
// face 0 in the direction a conductor moves in z as it descends, from the side
// edge it moves away from, then on along face 1's top edge, 2 * width around.
// Conductor k starts at u = (k + 1/2) * pitch / cos(angle) and reaches
// u + height * tan(angle) at the bottom edge; face 0 holds u mod (2 * width)
// below width. Seen in the same y-z coordinates a descending conductor moves the
// other way in z on face 1, so its wires there run at the mirrored angle.
#include "WrappedPlanes.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/Wire.h"
#include "Tarvel/Gen/WirePlane.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Tarvel {

namespace {

struct Segment {
    int channel;
    int index;  ///< along the conductor
    Ray ray;    ///< lower end first, so along the face's wire direction
};

using FaceSegments = std::array<std::vector<Segment>, 2>;

void walk_conductor(const WrapFrame& frame, const WrappedPlaneLayout& l, int k, FaceSegments& faces)
{
    const double slope = std::tan(std::abs(l.angle));  // u per unit of descent
    const double side = l.angle > 0 ? 1.0 : -1.0;     // a descending wire on face 0 moves by -side in z
    const double ytop = frame.center_y + 0.5 * frame.height;
    // The side edge face 0's conductors move away from as they descend.
    const double zstart = frame.center_z + side * 0.5 * frame.width;
    // Pieces shorter than this touch a corner only.
    const double tiny = 1e-9 * std::max(frame.width, frame.height);

    const double ubegin = (k + 0.5) * l.pitch / std::cos(l.angle);
    const double uend = ubegin + frame.height * slope;
    int turn = int(std::floor(ubegin / frame.width));  // face = turn % 2
    int index = 0;
    for (double ua = ubegin; ua < uend; ++turn) {
        const double ub = std::min(uend, (turn + 1) * frame.width);
        const int face = turn % 2;
        const auto at = [&](double u) {
            const double t = u - turn * frame.width;  // across this face from the edge entered
            const double z = face == 0 ? zstart - side * t : zstart - side * (frame.width - t);
            return Point(l.x[face], ytop - (u - ubegin) / slope, z);
        };
        if (ub - ua > tiny) faces[face].push_back({l.channel_start + k, index++, Ray(at(ub), at(ua))});
        ua = ub;
    }
}

IWirePlane::pointer face_plane(int ident, WirePlaneId wpid, const WrapFrame& frame,
                               const WrappedPlaneLayout& l, std::vector<Segment> segments,
                               int first_wire_ident)
{
    const int face = wpid.face();
    const double angle = face == 0 ? l.angle : -l.angle;
    const Vector wire_dir(0, std::cos(angle), std::sin(angle));
    const Vector pitch_dir(0, -std::sin(angle), std::cos(angle));
    const Point origin(l.x[face], frame.center_y, frame.center_z);
    const auto pitch_of = [&](const Segment& s) {
        return ((s.ray.first + s.ray.second) * 0.5 - origin).dot(pitch_dir);
    };
    if (segments.size() < 2) {
        TARVEL_THROW(ValueError() << errmsg{fmt::format(
                         "wrapped plane {}: face {} has {} wire segments, a plane needs two at least",
                         ident, face, segments.size())});
    }
    std::sort(segments.begin(), segments.end(),
              [&](const Segment& a, const Segment& b) { return pitch_of(a) < pitch_of(b); });

    // The closed wrap gives one comb of wires a pitch apart: the plane's
    // region spans exactly them, one bin per segment.
    const double first = pitch_of(segments.front());
    IWire::vector wires;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const double off = pitch_of(segments[i]) - (first + double(i) * l.pitch);
        if (std::abs(off) > 1e-6 * l.pitch) {
            TARVEL_THROW(RuntimeError() << errmsg{fmt::format(
                             "wrapped plane {}: face {}: segment {} lies {} mm off its place in a "
                             "comb of pitch {} mm",
                             ident, face, i, off, l.pitch)});
        }
        const Segment& s = segments[i];
        wires.push_back(std::make_shared<Wire>(first_wire_ident + int(i), s.channel, wpid, int(i),
                                               s.ray, s.index));
    }
    const double last = first + double(segments.size() - 1) * l.pitch;
    return std::make_shared<WirePlane>(
        ident, wpid, Pimpos(int(segments.size()), first, last, wire_dir, pitch_dir, origin),
        std::move(wires));
}

}  // namespace

double wrap_pitch(double width, double angle, int nchannels)
{
    return 2 * width * std::cos(angle) / nchannels;
}

std::array<IWirePlane::pointer, 2> wrapped_planes(int ident, WirePlaneLayer_t layer, int anode,
                                                  const WrapFrame& frame,
                                                  const WrappedPlaneLayout& layout)
{
    FaceSegments segments;
    for (int k = 0; k < layout.nchannels; ++k) walk_conductor(frame, layout, k, segments);
    const int nface0 = int(segments[0].size());
    return {face_plane(ident, WirePlaneId(layer, 0, anode), frame, layout, std::move(segments[0]),
                       layout.first_wire_ident),
            face_plane(ident, WirePlaneId(layer, 1, anode), frame, layout, std::move(segments[1]),
                       layout.first_wire_ident + nface0)};
}

}  // namespace Tarvel
