// Structural checks of a job value.
#include "Tarvel/Apps/JobDescription.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/String.h"

#include <set>

namespace Tarvel::App {

namespace {

[[noreturn]] void bad(const std::string& where, const std::string& what, const Configuration& value)
{
    TARVEL_THROW(ValueError() << errmsg{"job key " + where + " " + what + ", got: " + to_json(value, false)});
}

std::vector<std::string> strings(const Configuration& job, const std::string& key)
{
    const Configuration& arr = job[key];
    if (!arr.isArray()) bad("\"" + key + "\"", "must be an array of strings", arr);
    std::vector<std::string> ret;
    for (Json::ArrayIndex i = 0; i < arr.size(); ++i) {
        if (!arr[i].isString() || arr[i].asString().empty()) {
            bad("\"" + key + "[" + std::to_string(i) + "]\"", "must be a non-empty string", arr[i]);
        }
        ret.push_back(arr[i].asString());
    }
    return ret;
}

ComponentSpec component(const Configuration& entry, Json::ArrayIndex index)
{
    const std::string where = "\"components[" + std::to_string(index) + "]";
    if (!entry.isObject()) bad(where + "\"", "must be an object with \"type\", \"name\" and \"data\"", entry);
    require_known_keys(entry, {"type", "name", "data"}, "components[" + std::to_string(index) + "]");
    ComponentSpec spec;
    const Configuration& type = entry["type"];
    if (!type.isString() || type.asString().empty()) {
        bad(where + ".type\"", "must be a non-empty string", type);
    }
    spec.type = type.asString();
    const Configuration& name = entry["name"];
    if (!name.isNull() && !name.isString()) bad(where + ".name\"", "must be a string", name);
    spec.name = name.asString();
    spec.data = entry["data"];
    if (!spec.data.isNull() && !spec.data.isObject()) bad(where + ".data\"", "must be an object", spec.data);
    return spec;
}

}  // namespace

JobDescription parse_job(const Configuration& job)
{
    require_known_keys(job, {"plugins", "seed", "components", "pipeline", "output"}, "the job");
    for (const char* key : {"components", "pipeline"}) {
        if (!job.isMember(key)) {
            TARVEL_THROW(ValueError() << errmsg{std::string("job key \"") + key + "\" is missing"});
        }
    }
    JobDescription desc;
    if (job.isMember("plugins")) desc.plugins = strings(job, "plugins");

    const Configuration& seed = job["seed"];
    if (!seed.isNull()) {
        if (!seed.isUInt64() || seed.isBool()) bad("\"seed\"", "must be a non-negative integer", seed);
        desc.seed = seed.asUInt64();
    }

    const Configuration& comps = job["components"];
    if (!comps.isArray()) bad("\"components\"", "must be an array of components", comps);
    std::set<std::string> known;
    for (Json::ArrayIndex i = 0; i < comps.size(); ++i) {
        ComponentSpec spec = component(comps[i], i);
        if (!known.insert(spec.tn()).second) {
            TARVEL_THROW(ValueError() << errmsg{"job key \"components[" + std::to_string(i) +
                                                "]\" repeats the component " + spec.tn()});
        }
        desc.components.push_back(std::move(spec));
    }

    for (const auto& entry : strings(job, "pipeline")) {
        const auto [type, name] = String::parse_pair(entry, ":");
        const std::string tn = ComponentSpec{type, name, {}}.tn();
        if (!known.count(tn)) {
            TARVEL_THROW(ValueError() << errmsg{"job key \"pipeline\" names the component \"" + entry +
                                                "\", which is not among \"components\""});
        }
        desc.pipeline.push_back(tn);
    }
    if (desc.pipeline.size() < 2) {
        bad("\"pipeline\"", "must list at least a source and a sink", job["pipeline"]);
    }

    const Configuration& output = job["output"];
    if (!output.isNull() && !output.isString()) bad("\"output\"", "must be a string", output);
    desc.output = output.asString();
    return desc;
}

Configuration resolved_job(const Configuration& job, const JobDescription& desc)
{
    Configuration ret = job;
    ret["plugins"] = Configuration(Json::arrayValue);
    for (const auto& p : desc.plugins) ret["plugins"].append(p);
    ret["output"] = desc.output;
    ret["seed"] = Json::UInt64(desc.seed);
    return ret;
}

}  // namespace Tarvel::App
