/*
 * Links settings given as one number per wire plane to the channels of an anode. channel_planes
 * maps a channel to its plane's position within the face, and plane_values reads a list that must
 * hold at least as many values as max_planes counts. Used together on one anode, they make the
 * mapped position a valid index into the list. json_array turns such a list back into
 * configuration.
 */
#include "Tarvel/Gen/ChannelPlanes.h"

#include "Tarvel/Exceptions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Tarvel {

// emplace keeps the first entry, so a channel with wires in several planes or faces takes the
// plane met first in face order, then plane order.
std::unordered_map<int, int> channel_planes(const IAnodePlane& anode)
{
    std::unordered_map<int, int> planes;
    for (const auto& face : anode.faces()) {
        const auto face_planes = face->planes();
        for (std::size_t pi = 0; pi < face_planes.size(); ++pi) {
            for (const auto& wire : face_planes[pi]->wires()) planes.emplace(wire->channel(), int(pi));
        }
    }
    return planes;
}

int max_planes(const IAnodePlane& anode)
{
    int n = 0;
    for (const auto& face : anode.faces()) n = std::max(n, face->nplanes());
    return n;
}

// A null or missing key yields `def`; a given array replaces it whole, with no merging of single
// entries.
std::vector<double> plane_values(const Configuration& cfg, const std::string& key,
                                 const std::vector<double>& def, int nplanes, const std::string& who)
{
    const Configuration v = branch(cfg, key);
    std::vector<double> values = def;
    if (!v.isNull()) {
        if (!v.isArray()) {
            TARVEL_THROW(ValueError() << errmsg{who + ": \"" + key + "\" must be an array of one number per plane, got " +
                                                to_json(v, false)});
        }
        values.clear();
        for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
            if (!v[i].isNumeric() || v[i].isBool() || !std::isfinite(v[i].asDouble())) {
                TARVEL_THROW(ValueError() << errmsg{fmt::format("{}: \"{}\"[{}] must be a finite number, got {}", who,
                                                                key, i, to_json(v[i], false))});
            }
            values.push_back(v[i].asDouble());
        }
    }
    // The length is checked for the default as well. Extra values are kept: with nplanes 3, a list
    // of four passes and a list of two is refused.
    if (int(values.size()) < nplanes) {
        TARVEL_THROW(ValueError() << errmsg{fmt::format("{}: \"{}\" has {} values, but the anode has {} planes in a face",
                                                        who, key, values.size(), nplanes)});
    }
    return values;
}

Configuration json_array(const std::vector<double>& values)
{
    Configuration arr(Json::arrayValue);
    for (double v : values) arr.append(v);
    return arr;
}

}  // namespace Tarvel
