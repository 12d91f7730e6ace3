// The host components' default configurations against the plausible ranges
// the app warns with: a default that looked like a number given without its
// unit would put a false warning in every job that keeps it.
#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Gen/AddNoise.h"
#include "Tarvel/Gen/AnodePlane.h"
#include "Tarvel/Gen/Digitizer.h"
#include "Tarvel/Gen/Drifter.h"
#include "Tarvel/Gen/ModelPlaneImpactResponse.h"
#include "Tarvel/Gen/NpzDepoSource.h"
#include "Tarvel/Gen/NpzFrameSink.h"
#include "Tarvel/Gen/PlaneImpactResponse.h"
#include "Tarvel/Gen/Random.h"
#include "Tarvel/Gen/TrackDepos.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Tarvel;

namespace {

TEST(ComponentDefaults, LieInsideThePlausibleRanges)
{
    auto anode = std::make_shared<AnodePlane>();
    anode->configure(tarvel_test::simple_anode_config(2, 20, 5.0));
    const std::vector<std::pair<const char*, std::shared_ptr<IConfigurable>>> components{
        {"AddNoise", std::make_shared<AddNoise>()},
        {"AnodePlane (configured)", anode},
        {"Digitizer", std::make_shared<Digitizer>()},
        {"Drifter", std::make_shared<Drifter>()},
        {"ModelPlaneImpactResponse", std::make_shared<ModelPlaneImpactResponse>()},
        {"NpzDepoSource", std::make_shared<NpzDepoSource>()},
        {"NpzFrameSink", std::make_shared<NpzFrameSink>()},
        {"PlaneImpactResponse", std::make_shared<PlaneImpactResponse>()},
        {"Random", std::make_shared<Random>()},
        {"TrackDepos", std::make_shared<TrackDepos>()},
    };
    for (const auto& [name, comp] : components) {
        const Configuration defaults = comp->default_configuration();
        EXPECT_TRUE(defaults.isObject() && !defaults.empty()) << name << " lists no keys";
        for (const auto& warning : implausible_values(defaults)) ADD_FAILURE() << name << ": " << warning;
    }
}

}  // namespace
