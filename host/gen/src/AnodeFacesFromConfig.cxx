// Building an anode's faces and wire planes from configuration, with checks
// whose messages point at the offending key.
#include "AnodeFacesFromConfig.h"

#include "Tarvel/Gen/AnodeFace.h"
#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/JsonFields.h"
#include "Tarvel/Gen/WirePlane.h"
#include "WrappedPlanes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tarvel {

namespace {

using JsonFields::bad_field;
using JsonFields::integer;
using JsonFields::integer_or;
using JsonFields::number;
using JsonFields::number_or;

// Turns the JSON description of an anode into faces holding finished wire planes. The entry point
// at the end checks the anode, lays out the wrapped planes of both faces if there are some, then
// builds the faces in array order. One Numbering goes by reference through all these steps, so
// default channels and wire idents depend on that order. Each face first gathers the settings of
// its straight planes, then picks the rectangle that clips them, and only then makes the wires.
// Bad input ends in bad_field or a ValueError, and the code after a check relies on the value
// having passed it.
bool is_numbers(const Configuration& v, unsigned n) { return JsonFields::is_finite_numbers(v, n); }

// Reads three elements without checking them; callers test the value with is_numbers(v, 3) first.
Point point_of(const Configuration& v)
{
    return Point(v[0].asDouble(), v[1].asDouble(), v[2].asDouble());
}

// A null or absent value gives the default box. Its emptiness later selects the fallbacks for
// drift direction, face centre and clipping rectangle.
BoundingBox sensitive_box(const Configuration& v, const std::string& where)
{
    if (v.isNull()) return BoundingBox();
    // The size is tested before v[0] and v[1] are read, so a short array is reported rather than
    // indexed.
    if (!v.isArray() || v.size() != 2 || !is_numbers(v[0], 3) || !is_numbers(v[1], 3)) {
        bad_field(where, "sensitive", "must be [[x0, y0, z0], [x1, y1, z1]] or null", v);
    }
    return BoundingBox(Ray(point_of(v[0]), point_of(v[1])));
}

/// Electrons drift from the sensitive volume toward the response plane.
int derived_drift_direction(const BoundingBox& box, double response_plane)
{
    // Without a box there is no side to compare, so the direction falls back to -1.
    if (box.empty()) return -1;
    // Only the middle of the box counts: a box from x = 0 to 100 with the response plane at 10 has
    // its middle at 50 and gives -1; one from -100 to 0 with the plane at -10 gives +1. A middle
    // exactly on the plane gives -1.
    const double xmid = 0.5 * (box.bounds().first.x() + box.bounds().second.x());
    return xmid < response_plane ? +1 : -1;
}

/// Running channel and wire numbers over the planes and faces of one anode.
struct Numbering {
    // Channel given to the next plane that has no "channel_start" of its own.
    int next_channel = 0;
    // Ident of the next plane's first wire; no key sets it, so it only grows as planes are read.
    int next_wire = 0;
};

// A plane as read from its own keys. The layout's centre and rectangle stay at their defaults
// until face_from_config fills them in, because the rectangle can depend on all straight planes of
// the face.
struct PlaneSettings {
    int ident;
    WirePlaneLayout layout;
};

// Reads one straight plane and advances the numbering past it, so planes must be read in order and
// once each. The index serves only as the default ident.
PlaneSettings plane_settings(const Configuration& p, int index, const std::string& where,
                             Numbering& numbering)
{
    if (!p.isObject()) bad_field(where, "planes", "entries must be objects", p);
    PlaneSettings plane{integer_or(p, "ident", where, index), {}};
    WirePlaneLayout& l = plane.layout;
    l.angle = number_or(p, "angle", where, 0.0);
    l.pitch = number(p, "pitch", where);
    // Written as a negated comparison so that NaN is refused too.
    if (!(l.pitch > 0)) bad_field(where, "pitch", "must be positive", p["pitch"]);
    l.nwires = integer(p, "nwires", where);
    if (l.nwires < 2) bad_field(where, "nwires", "must be at least 2", p["nwires"]);
    l.x = number(p, "x", where);
    l.channel_start = integer_or(p, "channel_start", where, numbering.next_channel);
    if (l.channel_start < 0)
        bad_field(where, "channel_start", "must not be negative", p["channel_start"]);
    l.first_wire_ident = numbering.next_wire;
    // Counts on from the channel actually used, so an explicit start moves the default of later
    // planes: 800 wires from channel 2000 make the next default 2800, whatever the counter held
    // before.
    numbering.next_channel = l.channel_start + l.nwires;
    numbering.next_wire += l.nwires;
    return plane;
}

/// The [y, z] configured for the face, else the centre of its sensitive box, else (0, 0).
std::pair<double, double> face_center(const Configuration& cfg, const BoundingBox& box,
                                      const std::string& where)
{
    // Null stands for "not configured"; any other value must be a complete pair.
    if (cfg.isNull()) {
        if (box.empty()) return {0.0, 0.0};
        const Point mid = (box.bounds().first + box.bounds().second) * 0.5;
        return {mid.y(), mid.z()};
    }
    if (!is_numbers(cfg, 2)) bad_field(where, "center", "must be [y, z]", cfg);
    return {cfg[0].asDouble(), cfg[1].asDouble()};
}

/// The face's straight planes; `first` planes (wrapped ones) come before them.
std::vector<PlaneSettings> plane_settings_of(const Configuration& planes, const std::string& where,
                                             const std::string& path, Numbering& numbering,
                                             int first)
{
    if (!planes.isArray() || planes.empty())
        bad_field(where, "planes", "must be a non-empty array", planes);
    std::vector<PlaneSettings> settings;
    for (Json::ArrayIndex i = 0; i < planes.size(); ++i) {
        const std::string pwhere = where + " plane " + std::to_string(i);
        require_known_keys(planes[i], {"ident", "angle", "pitch", "nwires", "x", "channel_start"},
                           path + ".planes[" + std::to_string(i) + "]");
        // Planes past the third have no layer, so only an explicit ident tells them apart.
        if (first + planes.size() > 3 && planes[i].isObject() && !planes[i].isMember("ident")) {
            // The count includes wrapped planes: two wrapped and two straight ones make four, so
            // both straight planes need an ident. The reported value is null because the key is
            // absent.
            bad_field(pwhere, "ident", "is needed on every plane of a face with more than three planes",
                Configuration());
        }
        // The index continues after the wrapped planes, so behind one wrapped plane the first
        // straight plane gets the default ident 1.
        settings.push_back(plane_settings(planes[i], first + int(i), pwhere, numbering));
    }
    return settings;
}

/// The y-z rectangle wires are clipped to: the box's, or without a box the
/// square about the centre as wide as the widest plane.
Ray face_rectangle(const BoundingBox& box, std::pair<double, double> center,
                   const std::vector<PlaneSettings>& settings)
{
    if (!box.empty()) return box.bounds();
    // Half the largest nwires * pitch: planes of 100 wires at 5 mm and 200 wires at 3 mm give 250
    // and 300, hence a square 600 mm wide.
    double half = 0;
    for (const auto& s : settings) half = std::max(half, 0.5 * s.layout.nwires * s.layout.pitch);
    // The x of both corners is a placeholder; the caller takes only y and z from the rectangle.
    return Ray(Point(0, center.first - half, center.second - half),
               Point(0, center.first + half, center.second + half));
}

/// The frame of a wrapped anode and its wrapped planes, face by face.
struct Wrapping {
    // Each wrapped plane puts one entry in the list of either face, so planes[0] and planes[1]
    // have equal length and order.
    WrapFrame frame;
    std::array<IWirePlane::vector, 2> planes;
};

// Reads the numbering but does not advance it: how many wires a wrapped plane has is known only
// once wrapped_planes has made them, so wrapping_from_config does the counting.
WrappedPlaneLayout wrapped_layout(const Configuration& p, const WrapFrame& frame,
                                  const std::string& where, const Numbering& numbering)
{
    if (!p.isObject()) bad_field(where, "planes", "entries must be objects", p);
    WrappedPlaneLayout l;
    l.angle = number(p, "angle", where);
    // Inside these limits cos(angle) is positive, which the division by it below needs.
    if (!(l.angle != 0 && std::abs(l.angle) < 0.5 * M_PI)) {
        bad_field(where, "angle", "must be between -pi/2 and pi/2 and not 0 (a wire along y cannot wrap)",
            p["angle"]);
    }
    l.nchannels = integer(p, "nchannels", where);
    if (l.nchannels < 2) bad_field(where, "nchannels", "must be at least 2", p["nchannels"]);
    // The pitch at which nchannels * pitch / cos(angle) equals twice the frame width. For a width
    // of 1000 mm, an angle of pi/3 and 200 channels it is 2000 * 0.5 / 200 = 5 mm.
    const double closing = wrap_pitch(frame.width, l.angle, l.nchannels);
    l.pitch = number_or(p, "pitch", where, closing);
    if (!(l.pitch > 0)) bad_field(where, "pitch", "must be positive", p["pitch"]);
    // The tolerance is relative, so a pitch written with rounded digits passes: about 0.000005 mm
    // either way at 5 mm. The configured pitch is kept, not replaced by the closing one.
    if (std::abs(l.pitch - closing) > 1e-6 * closing) {
        // Length the channels take up along the top edges. In the example above a pitch of 6 mm
        // takes 200 * 6 / 0.5 = 2400 mm, more than the 2000 mm available, and the message suggests
        // half of it, 1200 mm, as the width.
        const double edge = l.nchannels * l.pitch / std::cos(l.angle);
        TARVEL_THROW(ValueError() << errmsg{fmt::format(
                         "{}: {} channels at a pitch of {:.9g} mm and an angle of {:.9g} rad take {:.9g} mm "
                         "of the frame's top edges (nchannels * pitch / cos(angle)), {} for a frame {:.9g} "
                         "mm wide, whose two faces give {:.9g} mm: the wrap closes with a pitch of {:.9g} "
                         "mm or a \"width\" of {:.9g} mm",
                         where, l.nchannels, l.pitch, l.angle, edge,
                         edge > 2 * frame.width ? "too many channels" : "too few channels",
                         frame.width, 2 * frame.width, closing, 0.5 * edge)});
    }
    if (!is_numbers(p["x"], 2)) bad_field(where, "x", "must be [x on face 0, x on face 1]", p["x"]);
    l.x = {p["x"][0].asDouble(), p["x"][1].asDouble()};
    l.channel_start = integer_or(p, "channel_start", where, numbering.next_channel);
    if (l.channel_start < 0)
        bad_field(where, "channel_start", "must not be negative", p["channel_start"]);
    l.first_wire_ident = numbering.next_wire;
    return l;
}

// Builds the wrapped planes of both faces together, since each call of wrapped_planes yields one
// plane per face. Must run before the faces are built, which copy their planes from the result.
Wrapping wrapping_from_config(int anode, const Configuration& wrap, const Configuration& center,
                              Numbering& numbering)
{
    const std::string where = "AnodePlane " + std::to_string(anode) + " wrap";
    if (!wrap.isObject()) bad_field(where, "wrap", "must be an object", wrap);
    require_known_keys(wrap, {"height", "width", "planes"}, "wrap");
    Wrapping w;
    w.frame.height = number(wrap, "height", where);
    if (!(w.frame.height > 0)) bad_field(where, "height", "must be positive", wrap["height"]);
    w.frame.width = number(wrap, "width", where);
    if (!(w.frame.width > 0)) bad_field(where, "width", "must be positive", wrap["width"]);
    // A null centre leaves the frame's own default in place.
    if (!center.isNull()) {
        if (!is_numbers(center, 2)) bad_field(where, "center", "must be [y, z]", center);
        w.frame.center_y = center[0].asDouble();
        w.frame.center_z = center[1].asDouble();
    }
    const Configuration& planes = wrap["planes"];
    if (!planes.isArray() || planes.empty() || planes.size() > 2)
        bad_field(where, "planes", "must be an array of one or two wrapped planes", planes);
    for (Json::ArrayIndex i = 0; i < planes.size(); ++i) {
        const std::string pwhere = where + " plane " + std::to_string(i);
        require_known_keys(planes[i], {"ident", "angle", "pitch", "nchannels", "x", "channel_start"},
                           "wrap.planes[" + std::to_string(i) + "]");
        const WrappedPlaneLayout l = wrapped_layout(planes[i], w.frame, pwhere, numbering);
        const int ident = integer_or(planes[i], "ident", pwhere, int(i));
        const auto faces = wrapped_planes(ident, plane_layer(int(i)), anode, w.frame, l);
        // Channels are counted once per wrapped plane, because both faces share them.
        numbering.next_channel = l.channel_start + l.nchannels;
        for (int f = 0; f < 2; ++f) {
            // Wires are counted on both faces, unlike channels: with 300 wires on each, the next
            // plane's idents start 600 further on.
            numbering.next_wire += int(faces[f]->wires().size());
            w.planes[f].push_back(faces[f]);
        }
    }
    return w;
}

// The frame's extent in y (height) and z (width) about its centre; x is a placeholder, as in
// face_rectangle.
Ray frame_rectangle(const WrapFrame& frame)
{
    return Ray(Point(0, frame.center_y - 0.5 * frame.height, frame.center_z - 0.5 * frame.width),
               Point(0, frame.center_y + 0.5 * frame.height, frame.center_z + 0.5 * frame.width));
}

/// A face of a wrapped anode has the wrapped planes first, then its own straight
/// ones, centred on the frame and clipped to it.
IAnodeFace::pointer face_from_config(int anode, int index, const Configuration& f,
                                     const Configuration& anode_center, Numbering& numbering,
                                     const Wrapping* wrapping)
{
    const std::string where =
        "AnodePlane " + std::to_string(anode) + " face " + std::to_string(index);
    if (!f.isObject()) bad_field(where, "faces", "entries must be objects", f);
    const std::string path = "faces[" + std::to_string(index) + "]";
    require_known_keys(f, {"ident", "sensitive", "response_plane", "drift_direction", "center", "planes"},
                       path);
    const int ident = integer_or(f, "ident", where, index);
    const BoundingBox box = sensitive_box(f["sensitive"], where);
    const double response_plane = number(f, "response_plane", where);
    // The derived direction is only the default; a configured one is taken even if it disagrees
    // with the box.
    const int drift =
        integer_or(f, "drift_direction", where, derived_drift_direction(box, response_plane));
    if (drift != 1 && drift != -1)
        bad_field(where, "drift_direction", "must be +1 or -1", f["drift_direction"]);
    // Tests for the key rather than its value, so "center": null is refused here as well.
    if (wrapping && f.isMember("center")) {
        bad_field(where, "center", "is the anode's on a wrapped anode (the frame's centre)", f["center"]);
    }
    // A face's own key wins over the anode's centre by its mere presence: "center": null on a face
    // skips the anode's and falls back to the middle of the box.
    const auto center =
        wrapping ? std::make_pair(wrapping->frame.center_y, wrapping->frame.center_z)
                 : face_center(f.isMember("center") ? f["center"] : anode_center, box, where);
    // The index is valid for both lists because a wrapped anode is required to have exactly two
    // faces.
    IWirePlane::vector wire_planes = wrapping ? wrapping->planes[index] : IWirePlane::vector{};
    // All planes are read before the first is made, since face_rectangle needs the widest of them.
    const auto settings =
        plane_settings_of(f["planes"], where, path, numbering, int(wire_planes.size()));
    // On a wrapped anode the frame alone clips the wires; the sensitive box is still stored with
    // the face but does not shape them.
    const Ray rect = wrapping ? frame_rectangle(wrapping->frame) : face_rectangle(box, center, settings);

    for (std::size_t i = 0; i < settings.size(); ++i) {
        WirePlaneLayout l = settings[i].layout;
        l.center_y = center.first;
        l.center_z = center.second;
        l.ymin = rect.first.y();
        l.ymax = rect.second.y();
        l.zmin = rect.first.z();
        l.zmax = rect.second.z();
        // The layer follows from how many planes the face already holds, so this must come before
        // the push_back. After two wrapped planes the first straight one has index 2 and is the w
        // layer.
        const WirePlaneId wpid(plane_layer(int(wire_planes.size())), index, anode);
        wire_planes.push_back(WirePlane::make(settings[i].ident, wpid, l));
    }
    return std::make_shared<AnodeFace>(ident, std::move(wire_planes), box, response_plane, drift);
}

}  // namespace

// Maps 0, 1, 2 to u, v, w and higher positions to the unknown layer. The index must not be
// negative, which holds for the callers here, as they pass loop indices and list sizes.
WirePlaneLayer_t plane_layer(int plane_index)
{
    constexpr WirePlaneLayer_t layers[] = {kUlayer, kVlayer, kWlayer};
    return plane_index < 3 ? layers[plane_index] : kUnknownLayer;
}

IAnodeFace::vector anode_faces_from_config(int anode, const Configuration& faces,
                                           const Configuration& center, const Configuration& wrap)
{
    const std::string where = "AnodePlane " + std::to_string(anode);
    // A WirePlaneId packs the face number into one bit and the anode into the upper bits.
    if (anode < 0) bad_field(where, "ident", "must not be negative", Configuration(anode));
    if (!faces.isArray() || faces.empty() || faces.size() > 2) {
        bad_field(where, "faces", "must be an array of one or two faces", faces);
    }
    // Shared by all planes of the anode. Without wrapping, if face 0 has three planes of 800 wires
    // with default channels, face 1 starts at channel 2400 by default.
    Numbering numbering;
    std::optional<Wrapping> wrapping;
    if (!wrap.isNull()) {
        if (faces.size() != 2) bad_field(where, "faces", "must be the two faces of the wrapped frame", faces);
        // Done before the face loop, so wrapped planes take the first channels and wire idents and
        // straight planes continue after them.
        wrapping = wrapping_from_config(anode, wrap, center, numbering);
    }
    IAnodeFace::vector ret;
    for (Json::ArrayIndex i = 0; i < faces.size(); ++i) {
        // A null pointer tells face_from_config that the anode is not wrapped; otherwise it points
        // into the local optional, which outlives the loop.
        ret.push_back(face_from_config(anode, int(i), faces[i], center, numbering,
                                       wrapping ? &*wrapping : nullptr));
    }
    return ret;
}

}  // namespace Tarvel
