// Induction wires wrapped around a two-face frame: the conductors' segments,
// each face's plane, a frame of full size, and the checks of the "wrap" keys.
#include "Fixtures.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/AnodePlane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <vector>

using namespace Tarvel;

namespace {

constexpr double deg = M_PI / 180.0;
constexpr double eps = 1e-6;

std::shared_ptr<AnodePlane> configured(const Configuration& cfg)
{
    auto anode = std::make_shared<AnodePlane>();
    anode->configure(cfg);
    return anode;
}

/// The segments of each channel of plane p (both faces), in segment order.
std::map<int, std::vector<IWire::pointer>> conductors(const AnodePlane& anode, int p)
{
    std::map<int, std::vector<IWire::pointer>> by_channel;
    for (const auto& face : anode.faces()) {
        for (const auto& wire : face->planes()[p]->wires()) by_channel[wire->channel()].push_back(wire);
    }
    for (auto& entry : by_channel) {
        std::sort(entry.second.begin(), entry.second.end(),
                  [](const IWire::pointer& a, const IWire::pointer& b) { return a->segment() < b->segment(); });
    }
    return by_channel;
}

double length(const IWire& wire)
{
    return (wire.ray().second - wire.ray().first).magnitude();
}

/// Each face's plane p is one regular comb: wires in pitch order a pitch apart,
/// on the region bins' centres, along the face's wire direction (face 1 mirrors
/// the angle), inside the frame, and every channel's segments form one conductor
/// from the top edge to the bottom edge, passing from face to face at a side edge.
void expect_wrapped_plane(const AnodePlane& anode, int p, double height, double width)
{
    const double angle0 = anode.faces()[0]->planes()[p]->pimpos()->axis(1).z() > 0 ? 1 : -1;
    for (int f = 0; f < 2; ++f) {
        const auto plane = anode.faces()[f]->planes()[p];
        const Pimpos& pimpos = *plane->pimpos();
        SCOPED_TRACE(::testing::Message() << "plane " << p << " face " << f);
        ASSERT_EQ(pimpos.region_binning().nbins(), int(plane->wires().size()));
        EXPECT_EQ(angle0 * (f == 0 ? 1 : -1) > 0, pimpos.axis(1).z() > 0);
        for (const auto& wire : plane->wires()) {
            const int i = wire->index();
            EXPECT_EQ(plane->wires()[i], wire);
            EXPECT_EQ(wire->planeid(), plane->planeid());
            EXPECT_NEAR(pimpos.distance(wire->center(), 2), pimpos.region_binning().center(i), eps);
            EXPECT_NEAR(pimpos.distance(wire->center(), 0), 0.0, eps);
            const Vector along = (wire->ray().second - wire->ray().first).norm();
            EXPECT_NEAR(along.dot(pimpos.axis(1)), 1.0, eps);
            for (const Point& end : {wire->ray().first, wire->ray().second}) {
                EXPECT_LE(std::abs(end.y()), 0.5 * height + eps);
                EXPECT_LE(std::abs(end.z()), 0.5 * width + eps);
            }
        }
    }
    for (const auto& [channel, segments] : conductors(anode, p)) {
        SCOPED_TRACE(::testing::Message() << "plane " << p << " channel " << channel);
        EXPECT_NEAR(segments.front()->ray().second.y(), 0.5 * height, eps);  // the upper end
        EXPECT_NEAR(segments.back()->ray().first.y(), -0.5 * height, eps);
        for (std::size_t s = 0; s < segments.size(); ++s) {
            EXPECT_EQ(segments[s]->segment(), int(s));
            if (s == 0) continue;
            const Point down = segments[s - 1]->ray().first;  // where the previous one leaves
            const Point up = segments[s]->ray().second;
            EXPECT_NE(segments[s - 1]->planeid().face(), segments[s]->planeid().face());
            EXPECT_NEAR(down.y(), up.y(), eps);
            EXPECT_NEAR(down.z(), up.z(), eps);
            EXPECT_NEAR(std::abs(up.z()), 0.5 * width, eps);
        }
    }
}

// Frames small enough to count by hand. Conductors are pitch / cos(angle) apart
// along the top edges of both faces (2 * width around), the first half of that
// spacing from the corner; a conductor covers height * tan(angle) of that length
// on its way down and changes face every width.
struct SmallFrame {
    const char* what;
    double height, width, angle_deg;
    int nchannels;
    int one_face;          // channels with all their segments on one face
    int per_face;          // segments of each face's plane
    int most_segments;     // of one channel
};

const SmallFrame small_frames[] = {
    // Spacing 10 mm, descent covers 100 mm: each conductor meets one side edge.
    {"every conductor wraps once", 100, 100, 45, 20, 0, 20, 2},
    // Covers 50 mm: conductors starting within 50 mm of the edge ahead wrap.
    {"half wrap, half stay", 50, 100, 45, 20, 10, 15, 2},
    // Covers 250 mm, more than the 200 mm around: a channel meets one face twice.
    {"more than once around", 250, 100, 45, 20, 0, 35, 4},
};

TEST(WrappedAnode, SmallFramesCountedByHand)
{
    for (const auto& c : small_frames) {
        SCOPED_TRACE(c.what);
        const auto anode = configured(tarvel_test::wrapped_anode_config(c.height, c.width, c.angle_deg * deg,
                                                                        c.nchannels, 10, 5.0));
        ASSERT_EQ(anode->nfaces(), 2);
        for (int p = 0; p < 2; ++p) {
            expect_wrapped_plane(*anode, p, c.height, c.width);
            const auto channels = conductors(*anode, p);
            EXPECT_EQ(int(channels.size()), c.nchannels);
            int one_face = 0;
            std::size_t most = 0;
            for (const auto& entry : channels) {
                const auto& segs = entry.second;
                one_face += std::all_of(segs.begin(), segs.end(), [&](const IWire::pointer& w) {
                    return w->planeid().face() == segs.front()->planeid().face();
                });
                most = std::max(most, segs.size());
            }
            EXPECT_EQ(one_face, c.one_face);
            EXPECT_EQ(int(most), c.most_segments);
            for (int f = 0; f < 2; ++f) {
                EXPECT_EQ(int(anode->faces()[f]->planes()[p]->wires().size()), c.per_face);
                EXPECT_NEAR(anode->faces()[f]->planes()[p]->pimpos()->pitch(),
                            2 * c.width * std::cos(c.angle_deg * deg) / c.nchannels, 1e-12);
            }
        }
    }
}

TEST(WrappedAnode, PlanesLayersAndChannelNumbering)
{
    const auto anode = configured(tarvel_test::wrapped_anode_config(50, 100, 45 * deg, 20, 10, 5.0));
    const WirePlaneLayer_t layers[] = {kUlayer, kVlayer, kWlayer};
    for (int f = 0; f < 2; ++f) {
        const auto planes = anode->faces()[f]->planes();
        ASSERT_EQ(planes.size(), 3u);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(planes[p]->ident(), p);
            EXPECT_EQ(planes[p]->planeid(), WirePlaneId(layers[p], f, 0));
        }
        // The collection plane is straight: its own channels, one segment each.
        for (const auto& wire : planes[2]->wires()) {
            EXPECT_EQ(wire->channel(), 40 + 10 * f + wire->index());
            EXPECT_EQ(wire->segment(), 0);
        }
    }
    std::vector<int> all(60);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(anode->channels(), all);

    // Wire idents are unique over the anode.
    std::vector<int> idents;
    for (const auto& face : anode->faces()) {
        for (const auto& plane : face->planes()) {
            for (const auto& wire : plane->wires()) idents.push_back(wire->ident());
        }
    }
    std::sort(idents.begin(), idents.end());
    EXPECT_EQ(std::adjacent_find(idents.begin(), idents.end()), idents.end());
}

// One assembly of the six-assembly layout. The published frame is about 6 m by
// 2.3 m, with 800 channels in each induction plane at +-35.7 degrees and a
// pitch of about 4.67 mm, and 480 collection wires per face at 4.79 mm. Here
// the frame is 6000 x 2300 mm: the wrap then closes at a pitch of
// 4600 * cos(35.7 deg) / 800 = 4.6695 mm, conductors 5.75 mm apart along the
// top edges.
TEST(WrappedAnode, SixAssemblyFrame)
{
    const double height = 6000, width = 2300, angle = 35.7 * deg;
    const auto anode = configured(tarvel_test::wrapped_anode_config(height, width, angle, 800, 480, 4.79));
    EXPECT_EQ(anode->channels().size(), 2 * 800 + 2 * 480u);
    EXPECT_EQ(anode->channels().back(), 2559);

    for (int p = 0; p < 2; ++p) {
        expect_wrapped_plane(*anode, p, height, width);
        // A face's comb holds the wires (j + 1/2) * 5.75 mm along the top edge
        // for -height * tan(angle) < that < width: j from -750 to 399.
        for (int f = 0; f < 2; ++f) {
            const auto plane = anode->faces()[f]->planes()[p];
            SCOPED_TRACE(::testing::Message() << "plane " << p << " face " << f);
            EXPECT_EQ(plane->wires().size(), 1150u);
            EXPECT_NEAR(plane->pimpos()->pitch(), 4.6695, 1e-4);
            const double sign = (p == 0) == (f == 0) ? 1 : -1;
            EXPECT_NEAR(plane->pimpos()->axis(1).z(), sign * std::sin(angle), 1e-12);
            // The wires cover the whole face: the lengths times the pitch make its area.
            double area = 0;
            for (const auto& wire : plane->wires()) area += length(*wire) * plane->pimpos()->pitch();
            EXPECT_NEAR(area / (height * width), 1.0, 1e-4);
        }
        // A conductor's descent covers 6000 * tan(35.7 deg) = 4311 mm of the
        // 4600 mm around, more than a face: every channel reads both faces. Those
        // starting within 289 mm of the edge ahead (50 of each face's 400) end
        // on the second face; the others come back to the first.
        std::map<std::size_t, int> by_count;
        for (const auto& entry : conductors(*anode, p)) {
            const auto& segs = entry.second;
            EXPECT_NE(segs.front()->planeid().face(), segs[1]->planeid().face());
            ++by_count[segs.size()];
        }
        EXPECT_EQ(by_count, (std::map<std::size_t, int>{{2, 100}, {3, 700}}));
        // The first 400 conductors start on face 0, the others on face 1.
        const auto channels = conductors(*anode, p);
        EXPECT_EQ(channels.at(800 * p + 399)[0]->planeid().face(), 0);
        EXPECT_EQ(channels.at(800 * p + 400)[0]->planeid().face(), 1);
    }
    for (int f = 0; f < 2; ++f) {
        const auto collection = anode->faces()[f]->planes()[2];
        EXPECT_EQ(collection->wires().size(), 480u);
        EXPECT_NEAR(collection->pimpos()->pitch(), 4.79, 1e-9);
        EXPECT_NEAR(length(*collection->wires()[0]), height, 1e-9);
    }
}

struct BadWrap {
    const char* what;
    void (*spoil)(Configuration&);
    const char* message;
};

const BadWrap bad_wraps[] = {
    {"zero height", [](Configuration& c) { c["wrap"]["height"] = 0.0; },
     "AnodePlane 0 wrap: \"height\" must be positive, got 0"},
    {"negative width", [](Configuration& c) { c["wrap"]["width"] = -100.0; },
     "AnodePlane 0 wrap: \"width\" must be positive, got -100"},
    {"vertical wires", [](Configuration& c) { c["wrap"]["planes"][1]["angle"] = 0.0; },
     "AnodePlane 0 wrap plane 1: \"angle\" must be between -pi/2 and pi/2 and not 0 (a wire along y "
     "cannot wrap), got 0"},
    {"horizontal wires", [](Configuration& c) { c["wrap"]["planes"][0]["angle"] = M_PI / 2; },
     "AnodePlane 0 wrap plane 0: \"angle\" must be between -pi/2 and pi/2"},
    {"one channel", [](Configuration& c) { c["wrap"]["planes"][0]["nchannels"] = 1; },
     "AnodePlane 0 wrap plane 0: \"nchannels\" must be at least 2, got 1"},
    {"too many channels for the width",
     [](Configuration& c) {
         c["wrap"]["planes"][0]["pitch"] = 2 * 100 * std::cos(M_PI / 4) / 20;
         c["wrap"]["planes"][0]["nchannels"] = 22;
     },
     "AnodePlane 0 wrap plane 0: 22 channels at a pitch of 7.07106781 mm and an angle of 0.785398163 rad "
     "take 220 mm of the frame's top edges (nchannels * pitch / cos(angle)), too many channels for a "
     "frame 100 mm wide, whose two faces give 200 mm: the wrap closes with a pitch of 6.42824347 mm or "
     "a \"width\" of 110 mm"},
    {"too few channels", [](Configuration& c) { c["wrap"]["planes"][0]["pitch"] = 6.0; },
     "too few channels for a frame 100 mm wide"},
    {"x of one face", [](Configuration& c) { c["wrap"]["planes"][0]["x"] = 15.0; },
     "AnodePlane 0 wrap plane 0: \"x\" must be [x on face 0, x on face 1], got 15"},
    {"one face", [](Configuration& c) { c["faces"].resize(1); },
     "AnodePlane 0: \"faces\" must be the two faces of the wrapped frame"},
    {"face centre", [](Configuration& c) { c["faces"][1]["center"].append(0.0), c["faces"][1]["center"].append(10.0); },
     "AnodePlane 0 face 1: \"center\" is the anode's on a wrapped anode (the frame's centre), got [0.0,10.0]"},
    {"misspelt key", [](Configuration& c) { c["wrap"]["heigth"] = c["wrap"]["height"]; },
     "\"heigth\""},
    {"no planes", [](Configuration& c) { c["wrap"]["planes"] = Configuration(Json::arrayValue); },
     "AnodePlane 0 wrap: \"planes\" must be an array of one or two wrapped planes, got []"},
};

TEST(WrappedAnode, BadWrapIsRefusedAndLeavesTheAnodeAsItWas)
{
    const Configuration good = tarvel_test::wrapped_anode_config(50, 100, 45 * deg, 20, 10, 5.0);
    auto anode = configured(good);
    const auto before = anode->faces();
    for (const auto& c : bad_wraps) {
        SCOPED_TRACE(c.what);
        Configuration cfg = good;
        c.spoil(cfg);
        try {
            anode->configure(cfg);
            ADD_FAILURE() << "configured";
        }
        catch (const ValueError& e) {
            EXPECT_NE(message(e).find(c.message), std::string::npos) << message(e);
        }
        EXPECT_EQ(anode->faces(), before);
    }
}

}  // namespace
