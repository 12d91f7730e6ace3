// An anode of one or two faces of wire planes, built from configuration.
#include "Tarvel/Gen/AnodePlane.h"

#include "AnodeFacesFromConfig.h"

#include "Tarvel/Gen/WireGeometryFile.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/NamedFactory.h"

#include <algorithm>
#include <string>

namespace Tarvel {

namespace {

// Returns each channel once, in ascending order. A channel read by several wires is pushed once
// per wire, so [7, 3, 7] sorts to [3, 7, 7] and is cut to [3, 7].
std::vector<int> sorted_channels(const IAnodeFace::vector& faces)
{
    std::vector<int> chans;
    for (const auto& face : faces) {
        for (const auto& plane : face->planes()) {
            for (const auto& wire : plane->wires()) chans.push_back(wire->channel());
        }
    }
    std::sort(chans.begin(), chans.end());
    // std::unique drops only neighbouring repeats, so the sort has to come first.
    chans.erase(std::unique(chans.begin(), chans.end()), chans.end());
    return chans;
}

/// The faces the configuration describes: from the wire file when "wires" names
/// one (which then is the anode's whole geometry), else from "faces".
IAnodeFace::vector configured_faces(int ident, const std::string& wires, const Configuration& faces,
                                    const Configuration& center, const Configuration& wrap)
{
    if (wires.empty()) return anode_faces_from_config(ident, faces, center, wrap);
    // empty() holds for null, [] and {} alike, so an empty "faces" list may stand beside "wires",
    // whereas "center" and "wrap" must be null and even an empty array there is refused.
    if (!faces.empty() || !center.isNull() || !wrap.isNull()) {
        TARVEL_THROW(ValueError() << errmsg{"AnodePlane " + std::to_string(ident) + ": \"wires\" (" + wires +
                                            ") gives the whole geometry: drop \"faces\", \"center\" and \"wrap\""});
    }
    return WireGeometryFile::read_faces(wires, ident);
}

}  // namespace

// The channels are read from m_faces because the parameter has already been moved from. Members
// initialise in declaration order, so m_faces must stay declared before m_channels.
AnodePlane::AnodePlane(int ident, IAnodeFace::vector faces)
    : m_ident(ident), m_faces(std::move(faces)), m_channels(sorted_channels(m_faces))
{}

// Reports the settings now held, so after a successful configure it gives back what was accepted.
// Faces handed to the constructor are not turned back into configuration here.
Configuration AnodePlane::default_configuration() const
{
    Configuration cfg;
    cfg["ident"] = m_ident;
    cfg["faces"] = m_faces_cfg;
    cfg["center"] = m_center_cfg;  // listed even when unset, as a key the anode takes
    cfg["wrap"] = m_wrap_cfg;      // likewise
    cfg["wires"] = m_wires;
    return cfg;
}

// A key left out keeps its present value. Everything is read, checked and built in locals first,
// so a refused configuration leaves the anode with its old geometry. Since old keys persist, going
// from "faces" to "wires" needs "faces", "center" and "wrap" passed as null where they were set
// before.
void AnodePlane::configure(const Configuration& cfg)
{
    if (!cfg.isObject()) {
        TARVEL_THROW(ValueError() << errmsg{"AnodePlane " + std::to_string(m_ident) +
                                            ": configuration must be an object, got " +
                                            to_json(cfg, false)});
    }
    const int ident = get<int>(cfg, "ident", m_ident);
    const Configuration faces_cfg = cfg.isMember("faces") ? cfg["faces"] : m_faces_cfg;
    const Configuration center_cfg = cfg.isMember("center") ? cfg["center"] : m_center_cfg;
    const Configuration wrap_cfg = cfg.isMember("wrap") ? cfg["wrap"] : m_wrap_cfg;
    // The fallback is wrapped as a Configuration so that a given and a kept value go through the
    // same string check.
    const Configuration wires = cfg.isMember("wires") ? cfg["wires"] : Configuration(m_wires);
    if (!wires.isString()) {
        TARVEL_THROW(ValueError() << errmsg{"AnodePlane " + std::to_string(ident) +
                                            ": \"wires\" must be a file name (or \"\" for none), got " +
                                            to_json(wires, false)});
    }
    // This call raises on bad geometry, so it must stay ahead of the first member assignment.
    IAnodeFace::vector faces = configured_faces(ident, wires.asString(), faces_cfg, center_cfg, wrap_cfg);

    m_ident = ident;
    m_faces = std::move(faces);
    m_channels = sorted_channels(m_faces);
    m_faces_cfg = faces_cfg;
    m_center_cfg = center_cfg;
    m_wrap_cfg = wrap_cfg;
    m_wires = wires.asString();
}

}  // namespace Tarvel

TARVEL_FACTORY(AnodePlane, Tarvel::AnodePlane, Tarvel::IAnodePlane, Tarvel::IConfigurable)
