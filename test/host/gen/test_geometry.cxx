// Anode geometry built from configuration: faces, planes, wires, channel
// numbering, the Pimpos of each plane, validation, and factory registration.
#include "Fixtures.h"

#include "Tarvel/Gen/AnodePlane.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/IDepoSetFilter.h"
#include "Tarvel/IDepoSetSource.h"
#include "Tarvel/IFrameSink.h"
#include "Tarvel/IPlaneImpactResponse.h"
#include "Tarvel/IRandom.h"
#include "Tarvel/ITerminal.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/PluginManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

using namespace Tarvel;

namespace {

// Channels are numbered without a break through faces, planes and wires in that order: with 20
// wires per plane, face 0 has channels 0 to 59 and face 1 has 60 to 119.
TEST(AnodePlane, FacesPlanesAndChannelNumbering)
{
    const int nwires = 20;
    const auto anode = tarvel_test::configured_anode(tarvel_test::simple_anode_config(2, nwires, 5.0));
    // The counts use ASSERT because the loops below index by them; a wrong count ends the test
    // before an index can run past the end.
    ASSERT_EQ(anode->nfaces(), 2);
    const WirePlaneLayer_t layers[] = {kUlayer, kVlayer, kWlayer};
    int expected_channel = 0;
    for (int f = 0; f < 2; ++f) {
        const auto face = anode->faces()[f];
        EXPECT_EQ(face->ident(), f);
        ASSERT_EQ(face->nplanes(), 3);
        for (int p = 0; p < 3; ++p) {
            const auto plane = face->planes()[p];
            EXPECT_EQ(plane->planeid(), WirePlaneId(layers[p], f, anode->ident()));
            ASSERT_EQ(int(plane->wires().size()), nwires);
            for (const auto& wire : plane->wires()) {
                // The counter is never reset between planes or faces, so a plane that restarted
                // its numbering would fail from its first wire on.
                EXPECT_EQ(wire->channel(), expected_channel++);
                EXPECT_EQ(wire->planeid(), plane->planeid());
            }
        }
    }
    std::vector<int> all(2 * 3 * nwires);
    std::iota(all.begin(), all.end(), 0);
    // The comparison is of whole vectors, so channels() must be in ascending order as well as
    // complete: 0 to 119 here.
    EXPECT_EQ(anode->channels(), all);
}

// Plane 0 has no explicit start and gets channels 0 to 9. Planes 1 and 2 start where they are
// told, even though their ranges then meet on 105 to 109.
TEST(AnodePlane, ExplicitChannelStartAndSharedChannels)
{
    Configuration cfg = tarvel_test::simple_anode_config(1, 10, 5.0);
    cfg["faces"][0]["planes"][1]["channel_start"] = 100;
    cfg["faces"][0]["planes"][2]["channel_start"] = 105;  // overlaps plane 1's last five
    const auto anode = tarvel_test::configured_anode(cfg);
    const auto planes = anode->faces()[0]->planes();
    EXPECT_EQ(planes[1]->wires().front()->channel(), 100);
    // Ten wires from 105 on end at 105 + 10 - 1 = 114.
    EXPECT_EQ(planes[2]->wires().back()->channel(), 114);
    std::vector<int> expected(10);
    std::iota(expected.begin(), expected.end(), 0);
    // The shared channels 105 to 109 belong to two planes but are listed once, so the anode has 10
    // + 15 = 25 channels for its 30 wires.
    for (int c = 100; c < 115; ++c) expected.push_back(c);
    EXPECT_EQ(anode->channels(), expected);
}

// Wire i sits at the centre of region bin i, in its plane, on a segment
// perpendicular to the pitch direction and inside the face's rectangle.
TEST(AnodePlane, PimposMatchesWires)
{
    const auto anode = tarvel_test::configured_anode(tarvel_test::simple_anode_config(2, 20, 5.0));
    const double eps = 1e-9;
    for (const auto& face : anode->faces()) {
        // The first corner of the bounds is the lower one and the second the upper; the end checks
        // below rely on that order.
        const auto box = face->sensitive().bounds();
        for (const auto& plane : face->planes()) {
            const Pimpos& pimpos = *plane->pimpos();
            SCOPED_TRACE(::testing::Message() << plane->planeid());
            EXPECT_NEAR(pimpos.pitch(), 5.0, eps);
            // A dot product of 1 with +x holds for both faces, so axis 0 does not turn round with
            // the drift direction.
            EXPECT_NEAR(pimpos.axis(0).dot(Vector(1, 0, 0)), 1.0, eps);
            // One region bin per wire is what lets a wire's index serve as its bin number below.
            ASSERT_EQ(pimpos.region_binning().nbins(), int(plane->wires().size()));
            for (const auto& wire : plane->wires()) {
                const int i = wire->index();
                const Point c = wire->center();
                EXPECT_EQ(plane->wires()[i], wire);
                EXPECT_NEAR(pimpos.distance(c, 2), pimpos.region_binning().center(i), eps);
                // A centre lies half a bin from either edge, so rounding errors of the order of
                // eps cannot move it into the neighbouring bin.
                EXPECT_EQ(pimpos.region_binning().bin(pimpos.distance(c, 2)), i);
                // Axis 0 runs along x, so a distance of zero means the origin of the Pimpos lies
                // at the x of the wires.
                EXPECT_NEAR(pimpos.distance(c, 0), 0.0, eps);
                const Vector along = wire->ray().second - wire->ray().first;
                EXPECT_NEAR(along.dot(pimpos.axis(2)), 0.0, eps);
                // Only y and z are compared with the box, because the wire plane need not lie
                // inside the sensitive volume in x.
                for (const Point& end : {wire->ray().first, wire->ray().second}) {
                    EXPECT_GE(end.y(), box.first.y() - eps);
                    EXPECT_LE(end.y(), box.second.y() + eps);
                    EXPECT_GE(end.z(), box.first.z() - eps);
                    EXPECT_LE(end.z(), box.second.z() + eps);
                }
            }
        }
    }
}

// Checks the axes against the configured angle and the wire ends against the box, which reaches
// from -50 to 50 in y and z.
TEST(AnodePlane, WireAnglesAndClipping)
{
    const auto anode = tarvel_test::configured_anode(tarvel_test::simple_anode_config(1, 20, 5.0));
    const auto planes = anode->faces()[0]->planes();
    const double angle = 35.7 * M_PI / 180.0;

    const Pimpos& u = *planes[0]->pimpos();
    // Axis 1 is the wire direction, with the angle measured from y towards z: 35.7 degrees gives
    // about (0, 0.812, 0.584). Axis 2, the pitch direction, is perpendicular to it.
    EXPECT_NEAR(u.axis(1).y(), std::cos(angle), 1e-12);
    EXPECT_NEAR(u.axis(1).z(), std::sin(angle), 1e-12);
    EXPECT_NEAR(u.axis(1).dot(u.axis(2)), 0.0, 1e-12);

    // The vertical collection wires run across the whole box in y, at their pitch in z.
    const Pimpos& w = *planes[2]->pimpos();
    EXPECT_NEAR(w.axis(2).z(), 1.0, 1e-12);
    const auto mid = planes[2]->wires()[10];
    EXPECT_NEAR(mid->ray().first.y(), -50.0, 1e-9);
    EXPECT_NEAR(mid->ray().second.y(), 50.0, 1e-9);
    // Twenty wires at a pitch of 5 span 100, from -50 to 50, so wire i is centred at -50 + 5 (i +
    // 0.5), which is 2.5 for wire 10.
    EXPECT_NEAR(mid->center().z(), 2.5, 1e-9);

    // An angled wire ends on the border of the box: |y| or |z| is 50 at both ends.
    const auto ray = planes[0]->wires()[10]->ray();
    // Taking the larger of the two covers an end on a y side as well as one on a z side. Less than
    // 50 would be a wire cut short, more would be a wire sticking out of the box.
    EXPECT_NEAR(std::max(std::abs(ray.first.z()), std::abs(ray.first.y())), 50.0, 1e-9);
    EXPECT_NEAR(std::max(std::abs(ray.second.z()), std::abs(ray.second.y())), 50.0, 1e-9);
}

// Builds two anodes from one configuration, first as it comes and then with the direction, the
// sensitive volume and the centre changed.
TEST(AnodePlane, DriftDirectionAndInsensitiveFace)
{
    Configuration cfg = tarvel_test::simple_anode_config(2, 20, 5.0);
    auto anode = tarvel_test::configured_anode(cfg);
    EXPECT_EQ(anode->faces()[0]->drift_direction(), -1);  // box at +x, electrons move to -x
    EXPECT_EQ(anode->faces()[1]->drift_direction(), +1);
    EXPECT_DOUBLE_EQ(anode->faces()[1]->response_plane(), -100.0);

    // The box of face 0 still lies at +x, so the +1 expected below shows that the key decides and
    // not the side the box is on.
    cfg["faces"][0]["drift_direction"] = 1;
    // A null volume is a valid setting, not a missing one: the face keeps its planes and wires but
    // has no sensitive box.
    cfg["faces"][1]["sensitive"] = Configuration();
    cfg["center"] = Json::arrayValue;
    // The centre is given as [y, z], so 30 goes to y and -40 to z; it is set at the top level and
    // has to reach the planes of a face.
    cfg["center"].append(30.0);
    cfg["center"].append(-40.0);
    anode = tarvel_test::configured_anode(cfg);
    EXPECT_EQ(anode->faces()[0]->drift_direction(), +1);
    const auto insensitive = anode->faces()[1];
    EXPECT_TRUE(insensitive->sensitive().empty());
    // The point lies beyond the response plane at x = -100, on the side electrons would drift
    // from, yet an empty volume contains nothing.
    EXPECT_FALSE(insensitive->sensitive().inside(Point(-200, 0, 0)));
    ASSERT_EQ(insensitive->nplanes(), 3);
    const auto& origin = insensitive->planes()[2]->pimpos()->origin();
    EXPECT_DOUBLE_EQ(origin.y(), 30.0);
    EXPECT_DOUBLE_EQ(origin.z(), -40.0);
    // The insensitive face still counts its channels: 2 faces of 3 planes with 20 wires make 120.
    EXPECT_EQ(anode->channels().size(), 120u);
}

// A second configure that gives just the ident works on top of the earlier settings. The face
// stays, but its plane ids must carry the new ident, or channels and planes would point to the old
// anode.
TEST(AnodePlane, ReconfigureWithNewIdentKeepsFaces)
{
    auto anode = tarvel_test::configured_anode(tarvel_test::simple_anode_config(1, 20, 5.0));
    Configuration again;
    again["ident"] = 7;
    anode->configure(again);
    EXPECT_EQ(anode->ident(), 7);
    ASSERT_EQ(anode->nfaces(), 1);
    EXPECT_EQ(anode->faces()[0]->planes()[0]->planeid().apa(), 7);
    // The configured face shows up in the defaults too, which is where a partial configuration
    // finds the keys it leaves out.
    EXPECT_EQ(anode->default_configuration()["faces"].size(), 1u);
}

// One way to break a valid configuration: the name becomes the suffix of the test name, and spoil
// edits the configuration in place.
struct BadAnodeCase {
    const char* name;
    std::function<void(Configuration&)> spoil;
    // This is the whole expected text, compared for equality, so any change of wording in the
    // messages has to be made here too.
    const char* message;
};

class AnodePlaneValidation : public ::testing::TestWithParam<BadAnodeCase> {};

// Configures a good anode, then hands the same object a spoiled configuration, to check both the
// message and that the refusal leaves the anode as it was.
TEST_P(AnodePlaneValidation, NamesKeyAndValueAndKeepsAnode)
{
    const auto anode = tarvel_test::configured_anode(tarvel_test::simple_anode_config(2, 20, 5.0));
    Configuration cfg = tarvel_test::simple_anode_config(2, 20, 5.0);
    GetParam().spoil(cfg);
    try {
        anode->configure(cfg);
        // FAIL returns from the test, so the checks after the catch run just when configure has
        // thrown a ValueError.
        FAIL() << "configure accepted the configuration";
    }
    catch (const ValueError& e) {
        EXPECT_EQ(message(e), GetParam().message);
    }
    // Several cases break face 1 while face 0 is fine, so configure must not replace anything
    // before the whole configuration has been checked.
    EXPECT_EQ(anode->nfaces(), 2);
    EXPECT_EQ(anode->channels().size(), 120u);
}

Configuration parsed(const char* text) { return parse_json(text); }

// Each case changes one thing, so the message can name a single key. A removed key reads as null,
// which is why the messages for missing keys say "got null". The last argument makes the test
// names, which must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnodePlaneValidation,
    ::testing::Values(
        BadAnodeCase{"NegativePitch",
                     [](Configuration& c) { c["faces"][0]["planes"][1]["pitch"] = -5; },
                     "AnodePlane 0 face 0 plane 1: \"pitch\" must be positive, got -5"},
        BadAnodeCase{"OneWire", [](Configuration& c) { c["faces"][1]["planes"][2]["nwires"] = 1; },
                     "AnodePlane 0 face 1 plane 2: \"nwires\" must be at least 2, got 1"},
        BadAnodeCase{"NwiresNotInteger",
                     [](Configuration& c) { c["faces"][0]["planes"][0]["nwires"] = 2.5; },
                     "AnodePlane 0 face 0 plane 0: \"nwires\" must be an integer, got 2.5"},
        BadAnodeCase{"MissingX",
                     [](Configuration& c) { c["faces"][0]["planes"][0].removeMember("x"); },
                     "AnodePlane 0 face 0 plane 0: \"x\" must be a finite number, got null"},
        BadAnodeCase{"InfiniteAngle",
                     [](Configuration& c) { c["faces"][0]["planes"][0]["angle"] = std::numeric_limits<double>::infinity(); },
                     "AnodePlane 0 face 0 plane 0: \"angle\" must be a finite number, got 1e+9999"},
        BadAnodeCase{"NegativeChannelStart",
                     [](Configuration& c) { c["faces"][0]["planes"][0]["channel_start"] = -3; },
                     "AnodePlane 0 face 0 plane 0: \"channel_start\" must not be negative, got -3"},
        BadAnodeCase{"DriftDirection",
                     [](Configuration& c) { c["faces"][1]["drift_direction"] = 2; },
                     "AnodePlane 0 face 1: \"drift_direction\" must be +1 or -1, got 2"},
        BadAnodeCase{"MissingResponsePlane",
                     [](Configuration& c) { c["faces"][0].removeMember("response_plane"); },
                     "AnodePlane 0 face 0: \"response_plane\" must be a finite number, got null"},
        BadAnodeCase{
            "SensitiveShape",
            [](Configuration& c) { c["faces"][0]["sensitive"] = parsed("[[0, 0], [1, 1, 1]]"); },
            "AnodePlane 0 face 0: \"sensitive\" must be [[x0, y0, z0], [x1, y1, z1]] or null, "
            "got [[0,0],[1,1,1]]"},
        BadAnodeCase{"CenterShape", [](Configuration& c) { c["center"] = parsed("[1]"); },
                     "AnodePlane 0 face 0: \"center\" must be [y, z], got [1]"},
        BadAnodeCase{"NoPlanes",
                     [](Configuration& c) { c["faces"][1]["planes"] = Json::arrayValue; },
                     "AnodePlane 0 face 1: \"planes\" must be a non-empty array, got []"},
        BadAnodeCase{
            "FourPlanesWithoutIdents",
            [](Configuration& c) {
                auto& planes = c["faces"][0]["planes"];
                // Plane 3 begins as a copy of plane 2, so it is valid in everything but the ident
                // removed next.
                planes.append(planes[2]);
                planes[3].removeMember("ident");
            },
            "AnodePlane 0 face 0 plane 3: \"ident\" is needed on every plane of a face with "
            "more than three planes, got null"},
        BadAnodeCase{"NoFaces", [](Configuration& c) { c["faces"] = Json::arrayValue; },
                     "AnodePlane 0: \"faces\" must be an array of one or two faces, got []"},
        BadAnodeCase{"NegativeIdent", [](Configuration& c) { c["ident"] = -1; },
                     "AnodePlane -1: \"ident\" must not be negative, got -1"},
        BadAnodeCase{"MisspeltPlaneKey", [](Configuration& c) { c["faces"][1]["planes"][2]["nwire"] = 30; },
                     "unknown key \"nwire\" in faces[1].planes[2], did you mean \"nwires\"?"},
        BadAnodeCase{"UnknownFaceKey", [](Configuration& c) { c["faces"][0]["colour"] = "red"; },
                     "unknown key \"colour\" in faces[0] (known keys: ident, sensitive, response_plane, "
                     "drift_direction, center, planes)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The layers are U, V and W, so a fourth plane has none to take: it is kept under its own ident,
// but its plane id is not valid.
TEST(AnodePlane, MorePlanesWithIdentsHaveNoLayer)
{
    Configuration cfg = tarvel_test::simple_anode_config(1, 20, 5.0);
    auto& planes = cfg["faces"][0]["planes"];
    planes.append(planes[2]);
    // Replaces whatever ident came with the copy of plane 2, so that the 9 found below belongs to
    // this plane alone.
    planes[3]["ident"] = 9;
    const auto anode = tarvel_test::configured_anode(cfg);
    const auto fourth = anode->faces()[0]->planes()[3];
    EXPECT_EQ(fourth->ident(), 9);
    EXPECT_FALSE(fourth->planeid().valid());
}

/// Whether the instance type:name exists as an I.
template <class I>
bool serves(const std::string& tn)
{
    return Factory::find_tn<I>(tn) != nullptr;
}

// The host components are found by type name once their library is loaded as
// a plugin, configurable and serving their node interface.
TEST(HostComponents, RegisteredByTypeName)
{
    // The library has to be loaded before the lookups below, since its components are known to the
    // factory by type name from then on.
    PluginManager::instance().add("TarvelGen");
    // Pairs each type name with a check of the interface its instance must serve; the frame sink
    // must serve two, frames and termination.
    const std::vector<std::pair<const char*, std::function<bool(const std::string&)>>> table{
        {"AnodePlane", serves<IAnodePlane>},
        {"AnodeSet", serves<IAnodePlane>},
        {"Random", serves<IRandom>},
        {"PlaneImpactResponse", serves<IPlaneImpactResponse>},
        {"ModelPlaneImpactResponse", serves<IPlaneImpactResponse>},
        {"Drifter", serves<IDepoSetFilter>},
        {"TrackDepos", serves<IDepoSetSource>},
        {"NpzDepoSource", serves<IDepoSetSource>},
        {"NpzFrameSink", [](const std::string& tn) { return serves<IFrameSink>(tn) && serves<ITerminal>(tn); }},
    };
    for (const auto& [type, serves_node] : table) {
        auto cfg = Factory::lookup<IConfigurable>(type, "registered");
        // The message names the type, as the same line serves the whole table. A missing type ends
        // the test here, before the instance is used.
        ASSERT_TRUE(cfg) << type;
        const std::string tn = std::string(type) + ":registered";
        // Looking up by type and name and finding by "type:name" must lead to the same object, not
        // to two instances.
        EXPECT_EQ(Factory::find_tn<IConfigurable>(tn), cfg) << type;
        EXPECT_TRUE(serves_node(tn)) << type;
    }
    auto anode = Factory::find_tn<IConfigurable>("AnodePlane:registered");
    // Configuring through IConfigurable and reading through IAnodePlane reaches one shared
    // instance, so the face set here is visible there.
    anode->configure(tarvel_test::simple_anode_config(1, 20, 5.0));
    EXPECT_EQ(Factory::find_tn<IAnodePlane>("AnodePlane:registered")->nfaces(), 1);
}

}  // namespace
