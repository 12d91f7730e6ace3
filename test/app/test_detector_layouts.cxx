// The wrapped assemblies of the job library (cfg/detectors.libsonnet) build
// anodes that tile the six-assembly layout with channels of their own.
#include "Tarvel/Apps/JobFile.h"
#include "Tarvel/Gen/AnodePlane.h"
#include "Tarvel/Units.h"

#include <gtest/gtest.h>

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

}  // namespace
