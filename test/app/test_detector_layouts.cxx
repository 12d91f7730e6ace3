// The layouts of the job library (cfg/detectors.libsonnet) against their
// published figures: the wrapped assemblies build anodes that tile the
// six-assembly layout with channels of their own; the straight layouts have
// their wire counts, angles, pitch, active area and readout.
#include "Tarvel/Apps/JobFile.h"
#include "Tarvel/Gen/AnodePlane.h"
#include "Tarvel/Units.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <string>

using namespace Tarvel;

namespace {

Configuration six_assemblies()
{
    return App::evaluate_job_text(R"(
        local det = import 'detectors.libsonnet';
        { layout: det.six_assemblies_wrapped,
          assemblies: [det.wrapped_assembly(k) for k in std.range(0, 5)],
          moved: det.wrapped_assembly(0, x=1000) })",
                                  "<six assemblies>", {}, {TARVEL_CFG_DIR});
}

Configuration library_value(const std::string& expression)
{
    return App::evaluate_job_text("local det = import 'detectors.libsonnet'; " + expression, "<layout>", {},
                                  {TARVEL_CFG_DIR});
}

std::shared_ptr<AnodePlane> configured(const Configuration& cfg)
{
    auto anode = std::make_shared<AnodePlane>();
    anode->configure(cfg);
    return anode;
}

TEST(DetectorLayouts, SixWrappedAssemblies)
{
    const Configuration lib = six_assemblies();
    const Configuration& layout = lib["layout"];
    EXPECT_NEAR(layout["tick"].asDouble(), 0.5 * units::us, 1e-9);
    EXPECT_NEAR(layout["readout_time"].asDouble() / layout["tick"].asDouble(), 6000, 1e-9);
    EXPECT_NEAR(layout["drift_speed"].asDouble(), 1.6 * units::mm / units::us, 1e-12);
    EXPECT_NEAR(layout["drift_field"].asDouble(), 500 * units::volt / units::cm, 1e-12);

    std::set<int> channels;
    std::set<std::pair<double, double>> centres;
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(::testing::Message() << "assembly " << k);
        const auto anode = configured(lib["assemblies"][k]);
        EXPECT_EQ(anode->ident(), k);
        const auto own = anode->channels();
        ASSERT_EQ(own.size(), 2560u);
        EXPECT_EQ(own.front(), 2560 * k);
        EXPECT_EQ(own.back(), 2560 * k + 2559);
        channels.insert(own.begin(), own.end());

        ASSERT_EQ(anode->nfaces(), 2);
        for (int f = 0; f < 2; ++f) {
            const auto face = anode->faces()[f];
            const auto planes = face->planes();
            ASSERT_EQ(planes.size(), 3u);
            for (int p = 0; p < 3; ++p) {
                EXPECT_NEAR(planes[p]->pimpos()->pitch(), layout["pitches"][p].asDouble(), 1e-9);
            }
            EXPECT_NEAR(planes[0]->pimpos()->pitch(), 4.6695 * units::mm, 1e-4);
            // Each face reads a 3.5 m drift on its side of the frame, over the frame.
            const auto box = face->sensitive().bounds();
            EXPECT_NEAR(box.second.x() - box.first.x(), 3.5 * units::m - 4.75 * units::mm, 1e-6);
            EXPECT_NEAR(box.second.y() - box.first.y(), 6 * units::m, 1e-6);
            EXPECT_NEAR(box.second.z() - box.first.z(), 2.3 * units::m, 1e-6);
            EXPECT_EQ(face->drift_direction(), f == 0 ? -1 : +1);
            if (f == 0) centres.emplace(0.5 * (box.first.y() + box.second.y()), 0.5 * (box.first.z() + box.second.z()));
        }
    }
    // 15360 channels, none on two assemblies; the frames tile 2 x 3 edge to edge.
    EXPECT_EQ(channels.size(), 6 * 2560u);
    EXPECT_EQ(*channels.rbegin(), 6 * 2560 - 1);
    const std::set<std::pair<double, double>> tiles = {{-3000, -2300}, {3000, -2300}, {-3000, 0},
                                                       {3000, 0},      {-3000, 2300}, {3000, 2300}};
    EXPECT_EQ(centres, tiles);

    // x moves every plane and volume of the assembly along the drift axis.
    const auto home = configured(lib["assemblies"][0]);
    const auto moved = configured(lib["moved"]);
    for (int f = 0; f < 2; ++f) {
        EXPECT_NEAR(moved->faces()[f]->response_plane() - home->faces()[f]->response_plane(), 1000, 1e-9);
        for (int p = 0; p < 3; ++p) {
            EXPECT_NEAR(moved->faces()[f]->planes()[p]->pimpos()->origin().x() -
                            home->faces()[f]->planes()[p]->pimpos()->origin().x(),
                        1000, 1e-9);
        }
    }
}

// The straight layouts, anode by anode: wires per plane, the induction planes
// at +-angle and the collection plane vertical, every plane at one pitch, the
// face's active area, each channel on one face, and the readout.
TEST(DetectorLayouts, StraightLayoutsHaveTheirPublishedFigures)
{
    struct Layout {
        const char* name;
        std::vector<std::array<int, 3>> wires;  ///< per anode: u, v, w
        double angle_degrees, pitch, height, length, drift_length;
        int readout_ticks;
        double drift_field, drift_speed;
    };
    const std::vector<Layout> layouts{
        {"single_face_3mm", {{2400, 2400, 3456}}, 60, 3 * units::mm, 2.33 * units::m, 10.368 * units::m,
         2.56 * units::m, 9600, 273 * units::volt / units::cm, 1.14 * units::mm / units::us},
        {"two_assemblies_3mm", {{1984, 1984, 1664}, {1984, 1984, 1664}}, 60, 3 * units::mm, 4 * units::m,
         5 * units::m, 2 * units::m, 3400, 500 * units::volt / units::cm, 1.6 * units::mm / units::us},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const Configuration det = library_value(std::string("det.") + layout.name);
        EXPECT_NEAR(det["tick"].asDouble(), 0.5 * units::us, 1e-9);
        EXPECT_NEAR(det["readout_time"].asDouble() / det["tick"].asDouble(), layout.readout_ticks, 1e-9);
        EXPECT_NEAR(det["drift_field"].asDouble(), layout.drift_field, 1e-12);
        EXPECT_NEAR(det["drift_speed"].asDouble(), layout.drift_speed, 1e-12);

        Configuration anodes = det["anodes"];
        if (anodes.isNull()) anodes[0]["faces"] = det["faces"];  // the one anode of a detector of faces
        ASSERT_EQ(anodes.size(), layout.wires.size());
        std::set<int> all;
        std::size_t expected_channels = 0;
        for (Json::ArrayIndex a = 0; a < anodes.size(); ++a) {
            SCOPED_TRACE(::testing::Message() << "anode " << a);
            const auto anode = configured(anodes[a]);
            ASSERT_EQ(anode->nfaces(), 1);
            const auto face = anode->faces()[0];
            const auto planes = face->planes();
            ASSERT_EQ(planes.size(), 3u);
            for (int p = 0; p < 3; ++p) {
                SCOPED_TRACE(::testing::Message() << "plane " << p);
                const auto& wires = planes[p]->wires();
                EXPECT_EQ(int(wires.size()), layout.wires[a][p]);
                const Vector dir = planes[p]->pimpos()->axis(1);
                const double angle = std::atan2(dir.z(), dir.y()) * 180 / M_PI;
                EXPECT_NEAR(angle, p == 0 ? layout.angle_degrees : p == 1 ? -layout.angle_degrees : 0, 1e-9);
                EXPECT_NEAR(planes[p]->pimpos()->pitch(), layout.pitch, 1e-9);
                std::set<int> plane_channels;
                for (const auto& w : wires) plane_channels.insert(w->channel());
                EXPECT_EQ(plane_channels.size(), wires.size()) << "a channel on two wires";
                expected_channels += wires.size();
            }
            const auto box = face->sensitive().bounds();
            EXPECT_NEAR(box.second.y() - box.first.y(), layout.height, 1e-6);
            EXPECT_NEAR(box.second.z() - box.first.z(), layout.length, 1e-6);
            EXPECT_NEAR(box.second.x() - box.first.x(), layout.drift_length - 5 * units::mm, 1e-6);
            const auto own = anode->channels();
            all.insert(own.begin(), own.end());
        }
        // Channels of their own on every wire and anode, numbered from 0 without a gap.
        EXPECT_EQ(all.size(), expected_channels);
        EXPECT_EQ(*all.rbegin(), int(expected_channels) - 1);
    }
}

// The job library's model responses are computed for the spacing of each
// layout's planes, on every face of every anode (the 3 mm layouts included).
TEST(DetectorLayouts, SimulationJobsModelTheirLayoutsPlaneSpacing)
{
    const std::pair<const char*, double> layouts[] = {
        {"small", 4.7 * units::mm},           {"two_faces", 4.7 * units::mm},
        {"single_face_3mm", 3 * units::mm},   {"two_assemblies_3mm", 3 * units::mm},
        {"six_assemblies_wrapped", 4.75 * units::mm},
    };
    const double model_default = 4.7 * units::mm;  // the responses' "gap" when the job gives none
    for (const auto& [name, spacing] : layouts) {
        SCOPED_TRACE(name);
        const Configuration job =
            library_value(std::string("det.simulation_job(det.") + name + ", 'depos.npz')");
        int nresponses = 0, nfaces = 0;
        for (const auto& c : job["components"]) {
            if (c["type"] == "ModelPlaneImpactResponse") {
                EXPECT_NEAR(c["data"].get("gap", model_default).asDouble(), spacing, 1e-9) << c["name"];
                ++nresponses;
            }
            if (c["type"] != "AnodePlane") continue;
            for (const auto& face : configured(c["data"])->faces()) {
                const auto planes = face->planes();
                for (std::size_t k = 0; k + 1 < planes.size(); ++k) {
                    const double x0 = planes[k]->wires().front()->center().x();
                    const double x1 = planes[k + 1]->wires().front()->center().x();
                    EXPECT_NEAR(std::abs(x1 - x0), spacing, 1e-9) << "face " << face->ident() << " planes " << k;
                }
                ++nfaces;
            }
        }
        EXPECT_EQ(nresponses, 3);
        EXPECT_GT(nfaces, 0);
    }
}

}  // namespace
