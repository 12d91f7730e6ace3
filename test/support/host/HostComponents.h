// Host components made and configured by "type:name", as a job would make
// them before configuring the components that refer to them.
#ifndef TARVEL_TEST_HOSTCOMPONENTS_H
#define TARVEL_TEST_HOSTCOMPONENTS_H

#include "Fixtures.h"

#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/IPlaneImpactResponse.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/Gen/PlaneImpactResponse.h"
#include "Tarvel/PluginManager.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace tarvel_test {

/// Load these plugins by name.
inline void load_plugins(std::initializer_list<const char*> names)
{
    for (const char* name : names) Tarvel::PluginManager::instance().add(name);
}

/// Create the instance type:name of interface I and configure it with cfg; returns type:name.
template <class I>
std::string make_configured(const std::string& tn, const Tarvel::Configuration& cfg)
{
    auto obj = Tarvel::Factory::lookup_tn<I>(tn);
    std::dynamic_pointer_cast<Tarvel::IConfigurable>(obj)->configure(cfg);
    return tn;
}

/// Plane responses "PlaneImpactResponse:<prefix>_<n>" for the planes u, v, w of
/// simple_plane_response_data (w collecting), read back from a response file
/// written into dir; returns their type:names in plane order. The anode's
/// Pimpos has 10 impact bins per pitch: other counts make responses that do not fit it.
inline std::vector<std::string> make_plane_responses(const std::string& dir,
                                                     const std::string& prefix, double pitch,
                                                     double tick, int nticks,
                                                     int impacts_per_pitch = 10)
{
    const double impact = pitch / impacts_per_pitch;
    const int span = 5;                // wires each response reaches
    std::vector<Tarvel::PlaneResponseData> planes;
    for (int p = 0; p < 3; ++p) {
        planes.push_back(simple_plane_response_data(p, pitch, impact, tick, span, nticks, p == 2));
    }
    const std::string path = dir + "/" + prefix + "_responses.json";
    Tarvel::save_plane_responses(path, planes);

    std::vector<std::string> names;
    const char* layer[] = {"u", "v", "w"};
    for (int p = 0; p < 3; ++p) {
        Tarvel::Configuration cfg;
        cfg["filename"] = path;
        cfg["plane"] = p;
        names.push_back(make_configured<Tarvel::IPlaneImpactResponse>(
            "PlaneImpactResponse:" + prefix + "_" + layer[p], cfg));
    }
    return names;
}

}  // namespace tarvel_test

#endif
