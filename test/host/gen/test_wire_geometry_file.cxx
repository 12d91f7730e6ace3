// Wire geometry files: configured anodes written and read back unchanged, the
// checks of hand-made files, and AnodePlane's "wires" key.
#include "Fixtures.h"
#include "TestHelpers.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/AnodePlane.h"
#include "Tarvel/Gen/WireGeometryFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <utility>

using namespace Tarvel;

namespace {

/// Two faces as the tests' fixture has them, and a second anode of wide induction
/// planes whose corner wires miss the face (zero-length wires) and an insensitive face.
std::vector<IAnodePlane::pointer> sample_anodes()
{
    Configuration other = tarvel_test::simple_anode_config(2, 20, 5.0);
    // The idents 0 and 3 leave a gap, so 1 is a valid position in this list but not an ident in
    // it. A lookup that mixes up the two would be caught.
    other["ident"] = 3;
    other["faces"][0]["planes"][0]["nwires"] = 31;
    other["faces"][0]["planes"][0]["channel_start"] = 1000;
    // A null "sensitive" gives the insensitive face, so the round trip also covers a face whose
    // box is empty.
    other["faces"][1]["sensitive"] = Configuration();
    return {tarvel_test::configured_anode(tarvel_test::simple_anode_config(2, 20, 5.0)), tarvel_test::configured_anode(other)};
}

// Compares with EXPECT_EQ throughout, doubles included: a number must come back from the file's
// text as the same double, not merely close to it.
void expect_same_plane(const IWirePlane& a, const IWirePlane& b)
{
    EXPECT_EQ(a.ident(), b.ident());
    EXPECT_EQ(a.planeid(), b.planeid());
    const Pimpos &pa = *a.pimpos(), &pb = *b.pimpos();
    EXPECT_EQ(pa.region_binning().nbins(), pb.region_binning().nbins());
    EXPECT_EQ(pa.region_binning().min(), pb.region_binning().min());
    EXPECT_EQ(pa.region_binning().max(), pb.region_binning().max());
    EXPECT_EQ(pa.impact_binning().nbins(), pb.impact_binning().nbins());
    EXPECT_EQ(pa.origin(), pb.origin());
    for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(pa.axis(axis), pb.axis(axis)) << "axis " << axis;
    // The loop indexes both lists with one counter, so unequal sizes must stop here. ASSERT_EQ
    // returns from this helper only; the calling test goes on.
    ASSERT_EQ(a.wires().size(), b.wires().size());
    for (std::size_t i = 0; i < a.wires().size(); ++i) {
        const IWire &wa = *a.wires()[i], &wb = *b.wires()[i];
        EXPECT_EQ(wa.ident(), wb.ident());
        EXPECT_EQ(wa.channel(), wb.channel());
        EXPECT_EQ(wa.planeid(), wb.planeid());
        EXPECT_EQ(wa.index(), wb.index());
        EXPECT_EQ(wa.ray().first, wb.ray().first) << "wire " << i;
        EXPECT_EQ(wa.ray().second, wb.ray().second) << "wire " << i;
    }
}

void expect_same_faces(const IAnodeFace::vector& a, const IAnodeFace::vector& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t f = 0; f < a.size(); ++f) {
        EXPECT_EQ(a[f]->ident(), b[f]->ident());
        EXPECT_EQ(a[f]->sensitive().empty(), b[f]->sensitive().empty());
        EXPECT_EQ(a[f]->sensitive().bounds(), b[f]->sensitive().bounds());
        EXPECT_EQ(a[f]->response_plane(), b[f]->response_plane());
        EXPECT_EQ(a[f]->drift_direction(), b[f]->drift_direction());
        // Stops before b's planes are indexed with a's count.
        ASSERT_EQ(a[f]->nplanes(), b[f]->nplanes());
        for (int p = 0; p < a[f]->nplanes(); ++p) {
            // expect_same_plane knows neither the face nor the plane's position, so the trace adds
            // them to its failures.
            SCOPED_TRACE("face " + std::to_string(f) + " plane " + std::to_string(p));
            expect_same_plane(*a[f]->planes()[p], *b[f]->planes()[p]);
        }
    }
}

void save(const std::string& path, const Configuration& doc)
{
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // caller opens the same path for reading.
    std::ofstream(path) << to_json(doc);
}

// Both anodes go into one file and are fetched again by ident, first with read_faces and then, for
// the second, through a configured AnodePlane.
TEST(WireGeometryFile, ConfiguredAnodesReadBackUnchanged)
{
    const tarvel_test::TempDir dir;
    const auto anodes = sample_anodes();
    for (const std::string name : {"wires.json", "wires.json.gz"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.path() + "/" + name;
        WireGeometryFile::write(path, anodes);
        for (const auto& anode : anodes) expect_same_faces(anode->faces(), WireGeometryFile::read_faces(path, anode->ident()));

        // The same through the anode's own key.
        Configuration cfg;
        // The ident picks the entry of the file, and there is no "faces" key, so the geometry has
        // to come from "wires". Ident 3 belongs to anodes[1], hence the comparison with that one.
        cfg["ident"] = 3;
        cfg["wires"] = path;
        const auto from_file = tarvel_test::configured_anode(cfg);
        expect_same_faces(anodes[1]->faces(), from_file->faces());
        EXPECT_EQ(anodes[1]->channels(), from_file->channels());
    }
}

TEST(WireGeometryFile, WithoutPitchFrameTheWiresGiveThePlanes)
{
    const tarvel_test::TempDir dir;
    const auto anodes = sample_anodes();
    // The file's content as a Configuration, which can be edited before it is saved.
    Configuration doc = WireGeometryFile::document({anodes[0]});
    for (auto& face : doc["anodes"][0]["faces"]) {
        for (auto& plane : face["planes"]) {
            // Without this key the reader has to work out the pitch, the directions and the origin
            // from the wires themselves.
            plane.removeMember("pitch_frame");
            // The order of a plane's wires in the file is free.
            Configuration& wires = plane["wires"];
            // Reverses the array in place: with 20 wires, 10 swaps exchange 0 with 19, 1 with 18
            // and so on to 9 with 10. Running over the full size would swap each pair back.
            for (Json::ArrayIndex i = 0; i < wires.size() / 2; ++i) std::swap(wires[i], wires[wires.size() - 1 - i]);
        }
    }
    save(dir.path() + "/derived.json", doc);
    const auto faces = WireGeometryFile::read_faces(dir.path() + "/derived.json", 0);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        for (int p = 0; p < 3; ++p) {
            const auto& want = *anodes[0]->faces()[f]->planes()[p];
            const auto& got = *faces[f]->planes()[p];
            const Pimpos &pw = *want.pimpos(), &pg = *got.pimpos();
            // These values are derived by arithmetic on the wires' ends, so they get small
            // tolerances instead of the exact comparison of expect_same_plane.
            EXPECT_NEAR(pg.pitch(), pw.pitch(), 1e-12);
            EXPECT_NEAR(pg.region_binning().min(), pw.region_binning().min(), 1e-9);
            // Axis 2 is the pitch axis. Only the origins' offset along it is compared, as moving
            // an origin along the wires changes no pitch coordinate.
            EXPECT_NEAR((pg.origin() - pw.origin()).dot(pw.axis(2)), 0, 1e-9);
            for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR((pg.axis(axis) - pw.axis(axis)).magnitude(), 0, 1e-12);
            ASSERT_EQ(got.wires().size(), want.wires().size());
            for (std::size_t i = 0; i < got.wires().size(); ++i) {
                // The file's first entry is now the former wire 19, so matching channels show that
                // the reader put the wires back in pitch order.
                EXPECT_EQ(got.wires()[i]->channel(), want.wires()[i]->channel());
                EXPECT_EQ(got.wires()[i]->index(), int(i));
            }
        }
    }
}

// One edit that spoils a valid document. Each case gets a fresh document, so cases do not build on
// each other.
struct BadFileCase {
    const char* name;
    std::function<void(Configuration&)> spoil;
    const char* message;  ///< part of the message, after the file's name
};

/// Plane 2 of face 0 of the fixture: vertical wires at z = -47.5 ... 47.5 mm, y from -50 to 50.
Configuration& collection_wire(Configuration& doc, int wire)
{
    // The reference points into doc, so assigning through it edits the document. Keep the index
    // within the plane's 20 wires: a JSON array's non-const operator[] grows the array with nulls
    // when the index is past its end.
    return doc["anodes"][0]["faces"][0]["planes"][2]["wires"][wire];
}

// Wire 3 lies at z = -47.5 + 3 * 5 = -32.5 mm; an end is [x, y, z], and ends[1] is the one at y =
// 50. Moving that end alone to z = -32 tilts the wire, x = 6 takes it off the plane at x = 5, and
// y = 51 takes it past the box's edge at 50.
const BadFileCase bad_files[] = {
    {"WireNotParallel", [](Configuration& d) { collection_wire(d, 3)["ends"][1][2] = -32.0; },
     "anode 0 (ident 0) face 0 plane 2 wire 3: not parallel to its plane"},
    {"IrregularPitch",
     [](Configuration& d) {
         // Both ends move from z = -32.5 to -32, so the wire stays parallel, but its neighbours
         // are now 5.5 and 4.5 mm away instead of 5.
         for (auto& end : collection_wire(d, 3)["ends"]) end[2] = end[2].asDouble() + 0.5;
     },
     "anode 0 (ident 0) face 0 plane 2 wire 3: irregular pitch: the wire lies at pitch coordinate -32 mm, 0.5 mm"},
    {"EndOffThePlane", [](Configuration& d) { collection_wire(d, 3)["ends"][1][0] = 6.0; },
     "face 0 plane 2 wire 3: end (6, 50, -32.5) is off the plane's x = 5"},
    {"EndOutsideTheBox", [](Configuration& d) { collection_wire(d, 3)["ends"][1][1] = 51.0; },
     "face 0 plane 2 wire 3: end (5, 51, -32.5) lies outside the sensitive box's y-z rectangle y -50 to 50"},
    {"ChannelOnTwoPlanes", [](Configuration& d) { collection_wire(d, 3)["channel"] = 0; },
     "face 0 plane 2 wire 3: channel 0 is also on wire file"},
    {"ChannelInTwoAnodes",
     [](Configuration& d) {
         d["anodes"].append(d["anodes"][0]);
         // A new ident keeps the copy from being a second anode of ident 0; what is left to clash
         // is its channels.
         d["anodes"][1]["ident"] = 1;
     },
     "anode 1 (ident 1) face 0 plane 0 wire 0: channel 0 is also on"},
    {"SegmentTwice",
     [](Configuration& d) {
         // The same plane index on two faces may share a channel if the segments differ. Here both
         // wires are segment 0, which makes the pair a duplicate.
         d["anodes"][0]["faces"][1]["planes"][0]["wires"][0]["channel"] = 0;
     },
     "anode 0 (ident 0) face 1 plane 0 wire 0: channel 0 segment 0 is also"},
    {"OneWire", [](Configuration& d) { d["anodes"][0]["faces"][0]["planes"][1]["wires"].resize(1); },
     "face 0 plane 1: \"wires\" must be an array of at least 2 entries"},
    {"UnknownKey", [](Configuration& d) { collection_wire(d, 0)["chanel"] = 0; }, "\"chanel\""},
    {"NotFinite",
     [](Configuration& d) { collection_wire(d, 0)["ends"][0][1] = std::numeric_limits<double>::infinity(); },
     "'1e+9999' is not a number"},
    {"WrongVersion", [](Configuration& d) { d["wire_geometry_version"] = 2; },
     ": \"wire_geometry_version\" must be 1, got 2"},
    {"SecondAnodeOfAnIdent", [](Configuration& d) { d["anodes"].append(Configuration(d["anodes"][0])); },
     "a second anode of ident 0"},
    {"BadDriftDirection", [](Configuration& d) { d["anodes"][0]["faces"][1]["drift_direction"] = 0; },
     "face 1: \"drift_direction\" must be +1 or -1, got 0"},
    {"PitchFrameNotAcrossTheWires",
     [](Configuration& d) {
         Configuration& frame = d["anodes"][0]["faces"][0]["planes"][2]["pitch_frame"];
         // Both directions are still unit vectors in y-z, but no longer at right angles: for these
         // vertical wires x cross y is z, so a pitch direction along y must fail.
         frame["pitch_direction"] = frame["wire_direction"];
     },
     "face 0 plane 2 pitch_frame: \"wire_direction\" must be a unit vector in y-z and \"pitch_direction\" x cross it"},
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter; without
// it a case would show up as raw bytes.
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class WireGeometryFileChecks : public ::testing::TestWithParam<BadFileCase> {};

// Builds a valid document, spoils it, saves it and expects a ValueError naming both the file and
// the place. Another exception type is not caught here and fails the test.
TEST_P(WireGeometryFileChecks, NameTheFileAndThePlaceOfTheFault)
{
    const tarvel_test::TempDir dir;
    const std::string path = dir.path() + "/bad.json";
    Configuration doc = WireGeometryFile::document({tarvel_test::configured_anode(tarvel_test::simple_anode_config(2, 20, 5.0))});
    GetParam().spoil(doc);
    save(path, doc);
    try {
        // Ident 0 is asked for in each case, yet some faults sit in the second anode: the reader
        // must check the whole file, not just the requested entry.
        WireGeometryFile::read_faces(path, 0);
        FAIL() << "the file was accepted";
    }
    catch (const ValueError& e) {
        const std::string msg = message(e);
        EXPECT_NE(msg.find("wire file " + path), std::string::npos) << msg;
        EXPECT_NE(msg.find(GetParam().message), std::string::npos) << msg;
    }
}

// The case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WireGeometryFileChecks, ::testing::ValuesIn(bad_files),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WireGeometryFile, WrappedChannelsReadOnePlaneIndexOfBothFaces)
{
    const tarvel_test::TempDir dir;
    Configuration doc = WireGeometryFile::document({tarvel_test::configured_anode(tarvel_test::simple_anode_config(2, 20, 5.0))});
    // Face 1's u wires continue the conductors of face 0's u channels.
    for (auto& wire : doc["anodes"][0]["faces"][1]["planes"][0]["wires"]) {
        // Face 1's u channels start at 60, after the 3 * 20 channels of face 0, so wire 4 goes
        // from channel 64 to 4.
        wire["channel"] = wire["channel"].asInt() - 60;
        // Keeps channel and segment unique as a pair: channel 4 is segment 0 on face 0 and segment
        // 1 on face 1. Left at 0, this would be the SegmentTwice case.
        wire["segment"] = 1;
    }
    save(dir.path() + "/wrapped.json", doc);
    const auto faces = WireGeometryFile::read_faces(dir.path() + "/wrapped.json", 0);
    EXPECT_EQ(faces[1]->planes()[0]->wires()[4]->channel(), faces[0]->planes()[0]->wires()[4]->channel());
}

TEST(WireGeometryFile, UnreadableFilesAreRefused)
{
    const tarvel_test::TempDir dir;
    const std::string path = dir.path() + "/wires.json";
    WireGeometryFile::write(path, sample_anodes());
    EXPECT_THROW(
        {
            try {
                // The file has two anodes, so 1 would do as a position; as an ident it is missing,
                // and the message lists those present.
                WireGeometryFile::read_faces(path, 1);
            }
            catch (const ValueError& e) {
                EXPECT_NE(message(e).find("no anode of ident 1 (the file has 0, 3)"), std::string::npos) << message(e);
                // Rethrown so that EXPECT_THROW still sees the exception after its message has
                // been checked.
                throw;
            }
        },
        ValueError);
    std::ofstream(dir.path() + "/broken.json") << "{\"anodes\": [";
    // Broken JSON is held only to the base Exception, while a missing file must give the narrower
    // IOError.
    EXPECT_THROW(WireGeometryFile::read_faces(dir.path() + "/broken.json", 0), Exception);
    EXPECT_THROW(WireGeometryFile::read_faces(dir.path() + "/missing.json", 0), IOError);
}

TEST(WireGeometryFile, AnodesTheReaderWouldRefuseAreNotWritten)
{
    const tarvel_test::TempDir dir;
    const std::string path = dir.path() + "/wires.json";
    const auto one = tarvel_test::configured_anode(tarvel_test::simple_anode_config(2, 20, 5.0));
    // A separate object of the same configuration, so both anodes have ident 0, which a reader
    // could not tell apart.
    const auto twin = tarvel_test::configured_anode(tarvel_test::simple_anode_config(2, 20, 5.0));
    try {
        WireGeometryFile::write(path, {one, twin});
        FAIL() << "two anodes of ident 0 were written";
    }
    catch (const ValueError& e) {
        EXPECT_NE(message(e).find("(not written)"), std::string::npos) << message(e);
        EXPECT_NE(message(e).find("a second anode of ident 0"), std::string::npos) << message(e);
    }
    // The refusal must come before the file is created: not even an empty or partial one may
    // remain.
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST(AnodePlane, WiresKeyIsTheWholeGeometry)
{
    const tarvel_test::TempDir dir;
    const std::string path = dir.path() + "/wires.json";
    WireGeometryFile::write(path, sample_anodes());
    // One face, while the anodes in the file have two: the face count at the end tells whether a
    // refused configure changed anything.
    const auto anode = tarvel_test::configured_anode(tarvel_test::simple_anode_config(1, 20, 5.0));
    EXPECT_EQ(anode->input_file_keys(), std::vector<std::string>{"wires"});
    Configuration both = tarvel_test::simple_anode_config(2, 20, 5.0);
    both["wires"] = path;
    try {
        anode->configure(both);
        FAIL() << "\"wires\" and \"faces\" together were accepted";
    }
    catch (const ValueError& e) {
        EXPECT_NE(message(e).find("\"wires\" (" + path + ") gives the whole geometry: drop \"faces\""),
                  std::string::npos)
            << message(e);
    }
    Configuration wrapped = tarvel_test::wrapped_anode_config(600, 230, 0.6, 40, 48, 4.79);
    // With "faces" gone, "wrap" is the key left to conflict with "wires".
    wrapped.removeMember("faces");
    wrapped["wires"] = path;
    try {
        std::make_shared<AnodePlane>()->configure(wrapped);
        FAIL() << "\"wires\" and \"wrap\" together were accepted";
    }
    catch (const ValueError& e) {
        EXPECT_NE(message(e).find("drop \"faces\", \"center\" and \"wrap\""), std::string::npos) << message(e);
    }
    Configuration not_a_name;
    not_a_name["wires"] = 3;
    EXPECT_THROW(anode->configure(not_a_name), ValueError);
    EXPECT_EQ(anode->nfaces(), 1);  // a failed configure keeps the anode
}

}  // namespace
