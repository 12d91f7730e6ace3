// Reading and writing wire geometry files, with checks whose messages point at
// the offending anode, face, plane and wire.
#include "Tarvel/Gen/WireGeometryFile.h"

#include "AnodeFacesFromConfig.h"
#include "GzipFile.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/JsonFields.h"
#include "Tarvel/Gen/AnodeFace.h"
#include "Tarvel/Gen/AnodeSet.h"
#include "Tarvel/Gen/Wire.h"
#include "Tarvel/Gen/WirePlane.h"
#include "Tarvel/WireGeometryWriter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace Tarvel::WireGeometryFile {

namespace {

using JsonFields::bad_field;
using JsonFields::integer_at_least;
using JsonFields::number;

// Throws instead of returning, so callers need no return after it. The caller's place string comes
// first in the message, and it gets longer on the way down from file to anode, face, plane and
// wire.
[[noreturn]] void bad(const std::string& where, const std::string& what)
{
    TARVEL_THROW(ValueError() << errmsg{where + ": " + what});
}

// Returns a reference into obj, so obj must outlive the result. The caller has to make sure that
// obj is a JSON object first. An absent key reads as null, which is no array, and so fails here
// too.
const Configuration& array(const Configuration& obj, const std::string& key, const std::string& where,
                           unsigned least)
{
    const Configuration& v = obj[key];
    if (!v.isArray() || v.size() < least) {
        bad_field(where, key, "must be an array of at least " + std::to_string(least) + " entries", v);
    }
    return v;
}

Point point(const Configuration& v, const std::string& where, const std::string& key)
{
    if (!JsonFields::is_finite_numbers(v, 3)) {
        bad_field(where, key, "must be [x, y, z] of finite numbers", v);
    }
    return Point(v[0].asDouble(), v[1].asDouble(), v[2].asDouble());
}

Configuration json_of(const Point& p)
{
    Configuration v(Json::arrayValue);
    for (int i = 0; i < 3; ++i) v.append(p[i]);
    return v;
}

// Six significant digits are for messages only. Coordinates bound for the file go through json_of
// and laid_out, which keep full precision.
std::string show(const Point& p) { return fmt::format("({:.6g}, {:.6g}, {:.6g})", p.x(), p.y(), p.z()); }

// One wire as read, before its place in the plane is known. The sort in order_by_pitch moves
// entries around, so each carries its own place in the file for later messages.
struct WireEntry {
    int ident, channel, segment;
    Ray ends;
    // Stays 0 until order_by_pitch fills it in, since the frame it is measured in may itself be
    // derived from the wires.
    double pitch = 0;  ///< coordinate along the plane's pitch direction
    std::string where;
};

// Checks form only: types, known keys, and ident, channel and segment not below 0. Geometry waits
// until the plane's frame is known.
WireEntry wire_entry(const Configuration& w, const std::string& where)
{
    if (!w.isObject()) bad(where, "must be an object, got " + to_json(w, false));
    require_known_keys(w, {"ident", "channel", "segment", "ends"}, where);
    const Configuration& ends = w["ends"];
    if (!ends.isArray() || ends.size() != 2) bad_field(where, "ends", "must be two points", ends);
    return {integer_at_least(w, "ident", where, 0), integer_at_least(w, "channel", where, 0), integer_at_least(w, "segment", where, 0),
            Ray(point(ends[0], where, "ends"), point(ends[1], where, "ends")), 0, where};
}

/// Pitch coordinates of a plane: the Pimpos frame.
struct PitchFrame {
    // The point of pitch coordinate 0. A point q has the coordinate (q - origin) . pitch.
    Point origin;
    Vector wire, pitch;
    // Pitch coordinates of the outermost wires, relative to origin. A derived frame has first =
    // -last, while a stored one may lie off centre, as long as last is the greater.
    double first = 0, last = 0;
};

// Takes the frame from the file instead of the wires. This keeps an origin that is not midway
// between the outermost wires, and it also serves a plane whose wires all have zero length, where
// no direction could be derived.
PitchFrame stored_frame(const Configuration& f, const std::string& where)
{
    const std::string fwhere = where + " pitch_frame";
    if (!f.isObject()) bad(fwhere, "must be an object, got " + to_json(f, false));
    require_known_keys(f, {"origin", "wire_direction", "pitch_direction", "first_wire", "last_wire"}, fwhere);
    PitchFrame frame{point(f["origin"], fwhere, "origin"), point(f["wire_direction"], fwhere, "wire_direction"),
                     point(f["pitch_direction"], fwhere, "pitch_direction"), number(f, "first_wire", fwhere),
                     number(f, "last_wire", fwhere)};
    // Pitch is fixed by the wire direction, so that its sign is not free. Wires along (0, 1, 0)
    // need pitch (0, 0, 1), and wires along (0, 0, 1) need (0, -1, 0). The opposite sign would
    // number the wires backwards.
    const Vector expected_pitch = Vector(1, 0, 0).cross(frame.wire.norm());
    if (std::abs(frame.wire.magnitude() - 1) > parallel_tolerance ||
        (frame.pitch - expected_pitch).magnitude() > parallel_tolerance) {
        bad(fwhere, "\"wire_direction\" must be a unit vector in y-z and \"pitch_direction\" x cross it, got " +
                        show(frame.wire) + " and " + show(frame.pitch));
    }
    // order_by_pitch divides this span into equal steps, so it must be positive. The negated
    // comparison would refuse a NaN as well.
    if (!(frame.last > frame.first)) {
        bad(fwhere, fmt::format("\"last_wire\" must exceed \"first_wire\", got {} and {}", frame.last, frame.first));
    }
    return frame;
}

/// The mean direction of the wires, pointing toward +y (else +z).
Vector mean_direction(const std::vector<WireEntry>& wires, const std::string& where)
{
    // The differences are summed unnormalised, so long wires weigh more than short ones, whose
    // direction is less exact, and wires of zero length add nothing.
    Vector sum(0, 0, 0);
    for (const auto& w : wires) {
        Vector d = w.ends.second - w.ends.first;
        // The two ends may come in either order in the file. Without the flip, (0, 1, 0) and (0,
        // -1, 0) would cancel; with it they add up to (0, 2, 0).
        if (d.y() < 0 || (d.y() == 0 && d.z() < 0)) d = -d;
        sum = sum + d;
    }
    if (!(sum.magnitude() > 0)) bad(where, "every wire has zero length: no wire direction");
    return sum.norm();
}

/// The frame derived from the wires: pitch 0 midway between the outermost wires.
PitchFrame derived_frame(std::vector<WireEntry>& wires, const std::string& where)
{
    // Needs at least one wire, because front() is read below. plane_of asks for two.
    PitchFrame frame;
    frame.wire = mean_direction(wires, where);
    frame.pitch = Vector(1, 0, 0).cross(frame.wire);
    // Which wire serves as reference does not matter for the pitch zero, because origin is shifted
    // to the middle afterwards.
    const Point ref = wires.front().ends.first;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& w : wires) {
        // Pitch is perpendicular to the wire direction, so for a parallel wire either end gives
        // the same coordinate.
        const double p = (w.ends.first - ref).dot(frame.pitch);
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
    // With wires at 0, 3 and 6 from the reference, mid is 3, the origin moves by 3 along pitch,
    // and first and last become -3 and 3. Starting from the middle wire instead, lo and hi are -3
    // and 3, mid is 0, and the same range results.
    const double mid = 0.5 * (lo + hi);
    frame.origin = ref + frame.pitch * mid;
    frame.first = lo - mid;
    frame.last = hi - mid;
    return frame;
}

// plane_x comes from the first wire of the plane, so the others are held to that wire's x.
void check_wire_geometry(const WireEntry& w, const PitchFrame& frame, double plane_x)
{
    for (const Point& end : {w.ends.first, w.ends.second}) {
        if (std::abs(end.x() - plane_x) > position_tolerance) {
            bad(w.where, fmt::format("end {} is off the plane's x = {} (tolerance {} mm)", show(end), plane_x,
                                     position_tolerance));
        }
    }
    const Vector d = w.ends.second - w.ends.first;
    // A wire of zero length has no direction to compare, and only its x is checked.
    if (d.magnitude() > 0) {
        // For unit vectors the cross product's length is the sine of the angle. Rounding can push
        // it just above 1, where asin gives NaN, and NaN would pass the comparison below.
        // Antiparallel wires give 0, so the order of the ends does not matter.
        const double angle = std::asin(std::min(1.0, d.norm().cross(frame.wire).magnitude()));
        if (angle > parallel_tolerance) {
            bad(w.where, fmt::format("not parallel to its plane: {:.3g} rad from the plane's direction {} "
                                     "(tolerance {} rad)",
                                     angle, show(frame.wire), parallel_tolerance));
        }
    }
}

/// Wires sorted by pitch coordinate, checked to lie on an even spacing.
void order_by_pitch(std::vector<WireEntry>& wires, const PitchFrame& frame, const std::string& where)
{
    // One end is enough, because check_wire_geometry has already held the wires parallel to the
    // frame.
    for (auto& w : wires) w.pitch = (w.ends.first - frame.origin).dot(frame.pitch);
    // Wires of equal pitch keep their file order, so the result, and the wire named in a message,
    // do not vary between runs.
    std::stable_sort(wires.begin(), wires.end(),
                     [](const WireEntry& a, const WireEntry& b) { return a.pitch < b.pitch; });
    // Needs two wires or more, which plane_of ensures. Five wires from -6 to 6 give 12 / 4 = 3.
    const double pitch = (frame.last - frame.first) / double(wires.size() - 1);
    // Reached with a derived frame whose wires coincide, where first and last are both 0. A stored
    // frame with no span was refused earlier.
    if (!(pitch > 0)) bad(where, "every wire lies at one pitch position");
    for (std::size_t i = 0; i < wires.size(); ++i) {
        // Each wire is compared with its absolute place, not with its neighbour, so small errors
        // cannot add up along the plane. In the example above, place 1 is expected at -6 + 3 = -3.
        // The tolerance is a fraction of the pitch, not a length.
        const double expected = frame.first + double(i) * pitch;
        if (std::abs(wires[i].pitch - expected) > pitch_tolerance * pitch) {
            bad(wires[i].where,
                fmt::format("irregular pitch: the wire lies at pitch coordinate {:.6g} mm, {:.3g} mm from "
                            "{:.6g} mm, place {} of an even spacing of {:.6g} mm (tolerance {} pitch)",
                            wires[i].pitch, wires[i].pitch - expected, expected, i, pitch, pitch_tolerance));
        }
    }
}

void check_inside(const WireEntry& w, const BoundingBox& box)
{
    // A wire of zero length only marks the pitch position of a line that misses the face.
    if (box.empty() || w.ends.first == w.ends.second) return;
    // Only y and z are compared. The x of a wire is held to its plane by check_wire_geometry, not
    // to the box.
    const auto& [lo, hi] = box.bounds();
    for (const Point& end : {w.ends.first, w.ends.second}) {
        const bool inside = end.y() >= lo.y() - position_tolerance && end.y() <= hi.y() + position_tolerance &&
                            end.z() >= lo.z() - position_tolerance && end.z() <= hi.z() + position_tolerance;
        if (!inside) {
            bad(w.where, fmt::format("end {} lies outside the sensitive box's y-z rectangle y {} to {}, z {} to "
                                     "{} (tolerance {} mm)",
                                     show(end), lo.y(), hi.y(), lo.z(), hi.z(), position_tolerance));
        }
    }
}

/// Where each channel and each (channel, segment) was first seen in the file.
struct ChannelUse {
    // The anode is kept by ident and the plane by its index in the face. The face is left out on
    // purpose: a channel may run over both faces of one anode on the same plane index, as a
    // wrapped conductor does.
    struct Place {
        int anode, plane;
        std::string where;
    };
    std::map<int, Place> planes;
    std::map<std::pair<int, int>, std::string> segments;

    void add(const WireEntry& w, int anode, int plane)
    {
        // emplace leaves an existing entry alone, so the iterator gives the first sighting, which
        // the message quotes. Channel 7 on plane 1 of both faces passes; channel 7 on planes 1 and
        // 2 does not.
        const auto [it, fresh] = planes.emplace(w.channel, Place{anode, plane, w.where});
        if (!fresh && (it->second.anode != anode || it->second.plane != plane)) {
            bad(w.where, fmt::format("channel {} is also on {}: a channel reads one plane index of one anode",
                                     w.channel, it->second.where));
        }
        // Segments are counted along the whole channel, so a number used on one face cannot come
        // again on the other.
        const auto [sit, sfresh] = segments.emplace(std::make_pair(w.channel, w.segment), w.where);
        if (!sfresh) {
            bad(w.where, fmt::format("channel {} segment {} is also {}", w.channel, w.segment, sit->second));
        }
    }
};

// Builds a plane in a fixed order: parse the wires, settle the frame, check each wire against it,
// then sort. channels is shared with the other planes and gathers what this one uses.
IWirePlane::pointer plane_of(const Configuration& p, int index, WirePlaneId wpid, const BoundingBox& box,
                             const std::string& where, ChannelUse& channels)
{
    if (!p.isObject()) bad(where, "must be an object, got " + to_json(p, false));
    require_known_keys(p, {"ident", "pitch_frame", "wires"}, where);
    const int ident = integer_at_least(p, "ident", where, 0);
    // Two wires are the least that define a pitch.
    const Configuration& entries = array(p, "wires", where, 2);
    std::vector<WireEntry> wires;
    for (Json::ArrayIndex i = 0; i < entries.size(); ++i) {
        wires.push_back(wire_entry(entries[i], where + " wire " + std::to_string(i)));
    }
    // The frame must be settled before the geometry checks, which measure direction against it.
    const PitchFrame frame =
        p.isMember("pitch_frame") ? stored_frame(p["pitch_frame"], where) : derived_frame(wires, where);
    const double plane_x = wires.front().ends.first.x();
    // Runs before the sort, so that problems are reported in file order and pitch is measured only
    // on wires known to be parallel.
    for (const auto& w : wires) {
        check_wire_geometry(w, frame, plane_x);
        check_inside(w, box);
        channels.add(w, wpid.apa(), index);
    }
    order_by_pitch(wires, frame, where);

    IWire::vector built;
    // The place in pitch order becomes the wire's index in the plane. Ident, channel and segment
    // stay as the file gave them.
    for (std::size_t i = 0; i < wires.size(); ++i) {
        const auto& w = wires[i];
        built.push_back(std::make_shared<Wire>(w.ident, w.channel, wpid, int(i), w.ends, w.segment));
    }
    // One region bin per wire, as the WirePlane constructor demands.
    return std::make_shared<WirePlane>(
        ident, wpid, Pimpos(int(wires.size()), frame.first, frame.last, frame.wire, frame.pitch, frame.origin),
        std::move(built));
}

BoundingBox sensitive_box(const Configuration& v, const std::string& where)
{
    // An empty box stands for an insensitive face, and check_inside then skips its wires.
    if (v.isNull()) return BoundingBox();
    if (!v.isArray() || v.size() != 2) bad_field(where, "sensitive", "must be two corners or null", v);
    return BoundingBox(Ray(point(v[0], where, "sensitive"), point(v[1], where, "sensitive")));
}

IAnodeFace::pointer face_of(const Configuration& f, int anode, int index, const std::string& where,
                            ChannelUse& channels)
{
    if (!f.isObject()) bad(where, "must be an object, got " + to_json(f, false));
    require_known_keys(f, {"ident", "sensitive", "response_plane", "drift_direction", "planes"}, where);
    const int ident = integer_at_least(f, "ident", where, 0);
    // An absent key would read as null and quietly make the face insensitive, so null has to be
    // written out.
    if (!f.isMember("sensitive")) bad(where, "\"sensitive\" is needed (null for an insensitive face)");
    const BoundingBox box = sensitive_box(f["sensitive"], where);
    const double response_plane = number(f, "response_plane", where);
    // The lower bound of -1 still lets 0 and values above 1 through; the next line refuses those.
    const int drift = integer_at_least(f, "drift_direction", where, -1);
    if (drift != 1 && drift != -1) bad_field(where, "drift_direction", "must be +1 or -1", f["drift_direction"]);
    const Configuration& planes = array(f, "planes", where, 1);
    IWirePlane::vector built;
    for (Json::ArrayIndex i = 0; i < planes.size(); ++i) {
        // The id is built from the positions of plane and face in their arrays and from the
        // anode's ident. The idents of face and plane play no part, so reordering the arrays
        // changes the ids.
        const WirePlaneId wpid(plane_layer(int(i)), index, anode);
        built.push_back(plane_of(planes[i], int(i), wpid, box, where + " plane " + std::to_string(i), channels));
    }
    return std::make_shared<AnodeFace>(ident, std::move(built), box, response_plane, drift);
}

/// Every anode of the document, by ident.
std::map<int, IAnodeFace::vector> anodes_of(const Configuration& doc, const std::string& where)
{
    if (!doc.isObject()) bad(where, "must hold an object, got " + to_json(doc, false));
    require_known_keys(doc, {"wire_geometry_version", "anodes"}, where);
    // A missing version reads as null and is refused as well.
    if (doc["wire_geometry_version"] != Configuration(version)) {
        bad_field(where, "wire_geometry_version", "must be " + std::to_string(version), doc["wire_geometry_version"]);
    }
    const Configuration& anodes = array(doc, "anodes", where, 1);
    // One record for the whole document, so that a channel shared between two anodes is found.
    ChannelUse channels;
    std::map<int, IAnodeFace::vector> ret;
    for (Json::ArrayIndex a = 0; a < anodes.size(); ++a) {
        const Configuration& anode = anodes[a];
        std::string awhere = where + " anode " + std::to_string(a);
        if (!anode.isObject()) bad(awhere, "must be an object, got " + to_json(anode, false));
        require_known_keys(anode, {"ident", "faces"}, awhere);
        const int ident = integer_at_least(anode, "ident", awhere, 0);
        // Until the ident is read, messages can name only the position in the array. From here on
        // they give both.
        awhere += " (ident " + std::to_string(ident) + ")";
        // Checked before building, since emplace would silently drop the second anode.
        if (ret.count(ident)) bad(awhere, "a second anode of ident " + std::to_string(ident));
        const Configuration& faces = array(anode, "faces", awhere, 1);
        // A WirePlaneId has one bit for the face.
        if (faces.size() > 2) bad_field(awhere, "faces", "must hold one or two faces", faces);
        IAnodeFace::vector built;
        for (Json::ArrayIndex i = 0; i < faces.size(); ++i) {
            built.push_back(face_of(faces[i], ident, int(i), awhere + " face " + std::to_string(i), channels));
        }
        ret.emplace(ident, std::move(built));
    }
    return ret;
}

// Writes the keys stored_frame accepts. Axis 1 is the wire direction and axis 2 the pitch
// direction.
Configuration frame_json(const Pimpos& pimpos)
{
    Configuration f;
    f["origin"] = json_of(pimpos.origin());
    f["wire_direction"] = json_of(pimpos.axis(1));
    f["pitch_direction"] = json_of(pimpos.axis(2));
    f["first_wire"] = pimpos.first_wire();
    f["last_wire"] = pimpos.last_wire();
    return f;
}

// The inverse of face_of: the keys written here must stay in step with the ones read there, or
// write refuses its own document.
Configuration face_json(const IAnodeFace& face)
{
    Configuration f;
    f["ident"] = face.ident();
    const BoundingBox box = face.sensitive();
    // An empty box is written as null, which sensitive_box turns back into an empty box.
    f["sensitive"] = box.empty() ? Configuration()
                                 : Configuration(Json::arrayValue);
    if (!box.empty()) {
        f["sensitive"].append(json_of(box.bounds().first));
        f["sensitive"].append(json_of(box.bounds().second));
    }
    f["response_plane"] = face.response_plane();
    f["drift_direction"] = face.drift_direction();
    Configuration& planes = f["planes"] = Configuration(Json::arrayValue);
    for (const auto& plane : face.planes()) {
        Configuration p;
        p["ident"] = plane->ident();
        // The frame is stored rather than left to be derived, so that a plane not centred on its
        // origin comes back with the same coordinates.
        p["pitch_frame"] = frame_json(*plane->pimpos());
        Configuration& wires = p["wires"] = Configuration(Json::arrayValue);
        for (const auto& wire : plane->wires()) {
            Configuration w;
            w["ident"] = wire->ident();
            w["channel"] = wire->channel();
            w["segment"] = wire->segment();
            w["ends"] = Configuration(Json::arrayValue);
            w["ends"].append(json_of(wire->ray().first));
            w["ends"].append(json_of(wire->ray().second));
            wires.append(std::move(w));
        }
        planes.append(std::move(p));
    }
    return f;
}

/// The text of v, one line per value that is short on one line (a wire is):
/// readable, and as long as needed to read every double back unchanged.
std::string laid_out(const Configuration& v, int depth)
{
    static const Json::StreamWriterBuilder compact = [] {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        // 17 significant digits identify a double uniquely.
        builder["precision"] = 17;
        return builder;
    }();
    std::string text = Json::writeString(compact, v);
    constexpr std::size_t line = 160;
    // Numbers and strings cannot be split, so they stay whole whatever their length. The limit
    // does not count the indent or the member name before the text.
    if (text.size() <= line || !(v.isObject() || v.isArray())) return text;
    // Two spaces per level: entries at depth 0 are indented by 2, and their closing bracket by 0.
    const std::string pad(2 * (depth + 1), ' ');
    text = v.isObject() ? "{" : "[";
    const auto names = v.isObject() ? v.getMemberNames() : std::vector<std::string>();
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        text += (i ? ",\n" : "\n") + pad;
        // The name goes through the JSON writer too, so that quotes and other special characters
        // in it are escaped.
        if (v.isObject()) text += Json::writeString(compact, Configuration(names[i])) + ": ";
        text += laid_out(v.isObject() ? v[names[i]] : v[i], depth + 1);
    }
    return text + "\n" + std::string(2 * depth, ' ') + (v.isObject() ? "}" : "]");
}

/// The anodes with every set replaced by its members, each anode once.
void add_anodes(const std::vector<IAnodePlane::pointer>& anodes, std::vector<IAnodePlane::pointer>& out)
{
    for (const auto& anode : anodes) {
        // Sets may hold sets, hence the recursion. Repeats are found by pointer, so two different
        // anodes of one ident both stay, and the check in write refuses them.
        if (const auto set = std::dynamic_pointer_cast<AnodeSet>(anode)) add_anodes(set->anodes(), out);
        else if (std::find(out.begin(), out.end(), anode) == out.end()) out.push_back(anode);
    }
}

}  // namespace

// The whole file is parsed and checked, so a fault in another anode also stops the reading of this
// one.
IAnodeFace::vector read_faces(const std::string& path, int anode)
{
    const std::string where = "wire file " + path;
    const auto anodes = anodes_of(parse_json(GzipFile::read(path), where), where);
    const auto it = anodes.find(anode);
    if (it == anodes.end()) {
        std::string idents;
        for (const auto& item : anodes) idents += (idents.empty() ? "" : ", ") + std::to_string(item.first);
        bad(where, "no anode of ident " + std::to_string(anode) + " (the file has " + idents + ")");
    }
    return it->second;
}

// Takes the anodes as they come. Sets must be flattened beforehand, as write does.
Configuration document(const std::vector<IAnodePlane::pointer>& anodes)
{
    Configuration doc;
    doc["wire_geometry_version"] = version;
    Configuration& list = doc["anodes"] = Configuration(Json::arrayValue);
    for (const auto& anode : anodes) {
        Configuration a;
        a["ident"] = anode->ident();
        Configuration& faces = a["faces"] = Configuration(Json::arrayValue);
        for (const auto& face : anode->faces()) faces.append(face_json(*face));
        list.append(std::move(a));
    }
    return doc;
}

void write(const std::string& path, const std::vector<IAnodePlane::pointer>& anodes)
{
    std::vector<IAnodePlane::pointer> leaves;
    add_anodes(anodes, leaves);
    const Configuration doc = document(leaves);
    // The reader's checks first, so that no file is written that it refuses
    // (two anodes of one ident, a channel of two anodes' planes).
    anodes_of(doc, "wire file " + path + " (not written)");
    // The length is tested first because size() - 3 would wrap around for a shorter path.
    // "a.json.gz" is compressed, "a.json" is not.
    const bool gz = path.size() >= 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    GzipFile::write(path, laid_out(doc, 0) + "\n", gz);
}

}  // namespace Tarvel::WireGeometryFile

// For the app, which knows no concrete anode type.
extern "C" __attribute__((visibility("default"))) void tarvel_write_wire_geometry(
    const std::string& path, const std::vector<Tarvel::IAnodePlane::pointer>& anodes)
{
    Tarvel::WireGeometryFile::write(path, anodes);
}

namespace {
// The exported function has the type the app calls it through.
[[maybe_unused]] constexpr Tarvel::WireGeometryWriter checked_writer = &tarvel_write_wire_geometry;
}  // namespace
