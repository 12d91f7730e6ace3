// Several anodes seen as one.
#include "Tarvel/Gen/AnodeSet.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/NamedFactory.h"

#include <algorithm>
#include <map>

namespace Tarvel {

namespace {

[[noreturn]] void bad(int ident, const std::string& what)
{
    TARVEL_THROW(ValueError() << errmsg{"AnodeSet " + std::to_string(ident) + ": " + what});
}

// Returns the names in the order listed, which becomes the order of the set's faces. Repeats are
// found by comparing the whole string.
std::vector<std::string> anode_names(const Configuration& v, int ident)
{
    // std::all_of is true for an empty range, so emptiness needs its own test.
    const bool strings = v.isArray() && !v.empty() &&
                         std::all_of(v.begin(), v.end(), [](const Configuration& e) { return e.isString(); });
    if (!strings) bad(ident, "\"anodes\" must be a non-empty array of \"type:name\" strings, got " + to_json(v, false));
    std::vector<std::string> names;
    for (const auto& e : v) {
        if (std::find(names.begin(), names.end(), e.asString()) != names.end()) {
            bad(ident, "\"anodes\" names " + e.asString() + " twice");
        }
        names.push_back(e.asString());
    }
    return names;
}

}  // namespace

Configuration AnodeSet::default_configuration() const
{
    Configuration cfg;
    cfg["ident"] = m_ident;
    cfg["anodes"] = Configuration(Json::arrayValue);
    for (const auto& tn : m_anode_tns) cfg["anodes"].append(tn);
    return cfg;
}

// Builds the whole set in locals and assigns the members only after the last check, so a refused
// configuration changes nothing. "ident" may be left out to keep the present one, but "anodes" is
// needed on each call: a missing key reads as null, which anode_names refuses.
void AnodeSet::configure(const Configuration& cfg)
{
    const Configuration& ident_cfg = cfg["ident"];
    if (!ident_cfg.isNull() && (!ident_cfg.isInt() || ident_cfg.isBool())) {
        // The message carries m_ident because the new ident is the very value being refused.
        bad(m_ident, "\"ident\" must be an integer, got " + to_json(ident_cfg, false));
    }
    const int ident = ident_cfg.isNull() ? m_ident : ident_cfg.asInt();
    const std::vector<std::string> tns = anode_names(cfg["anodes"], ident);

    std::vector<IAnodePlane::pointer> anodes;
    IAnodeFace::vector faces;
    std::map<int, std::string> owner;  // channel -> the anode reading it
    for (const auto& tn : tns) {
        auto anode = Factory::lookup_tn<IAnodePlane>(tn, false, true);
        if (!anode) bad(ident, "\"anodes\" entry " + tn + " is no anode (IAnodePlane) of the job");
        // The set is registered as an IAnodePlane too, so its own name can be found by the lookup.
        if (anode.get() == this) bad(ident, "\"anodes\" entry " + tn + " is the set itself");
        // Components are configured in the job's order.
        if (anode->faces().empty()) bad(ident, "anode " + tn + " has no faces: list it before the set");
        for (int ch : anode->channels()) {
            // emplace leaves an existing entry alone, so when it inserts nothing, `it` points to
            // the anode that claimed the channel first. If the first anode reads 0 to 9 and the
            // second starts at 9, the message names both and channel 9.
            const auto [it, fresh] = owner.emplace(ch, tn);
            if (!fresh) bad(ident, "anodes " + it->second + " and " + tn + " both read channel " + std::to_string(ch));
        }
        // Faces are joined in listing order: with two anodes of two faces each, faces 0 and 1
        // belong to the first anode and 2 and 3 to the second.
        for (const auto& face : anode->faces()) faces.push_back(face);
        anodes.push_back(std::move(anode));
    }

    m_ident = ident;
    m_anode_tns = tns;
    m_anodes = std::move(anodes);
    m_faces = std::move(faces);
    m_channels.clear();
    // The map iterates by ascending key, so the channels come out sorted and distinct, as those of
    // AnodePlane do.
    for (const auto& item : owner) m_channels.push_back(item.first);
}

}  // namespace Tarvel

TARVEL_FACTORY(AnodeSet, Tarvel::AnodeSet, Tarvel::IAnodePlane, Tarvel::IConfigurable)
