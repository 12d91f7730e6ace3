// Structural checks of a job value.
#include "Tarvel/Apps/JobDescription.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/String.h"

#include <map>
#include <set>

namespace Tarvel::App {

namespace {

// `where` arrives with its quotes already on, so callers can put a key path together in pieces.
[[noreturn]] void bad(const std::string& where, const std::string& what, const Configuration& value)
{
    TARVEL_THROW(ValueError() << errmsg{"job key " + where + " " + what + ", got: " + to_json(value, false)});
}

// An empty array is accepted and gives an empty list. A bad element is reported with its index, as
// in "plugins[1]".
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
    // Only the opening quote is set here; each message closes it after its own suffix, giving for
    // example "components[2].type".
    const std::string where = "\"components[" + std::to_string(index) + "]";
    if (!entry.isObject()) bad(where + "\"", "must be an object with \"type\", \"name\" and \"data\"", entry);
    require_known_keys(entry, {"type", "name", "data"}, "components[" + std::to_string(index) + "]");
    ComponentSpec spec;
    const Configuration& type = entry["type"];
    if (!type.isString() || type.asString().empty()) {
        bad(where + ".type\"", "must be a non-empty string", type);
    }
    spec.type = type.asString();
    // The name may be missing: jsoncpp gives null for an absent member of a const value, and
    // asString turns null into "".
    const Configuration& name = entry["name"];
    if (!name.isNull() && !name.isString()) bad(where + ".name\"", "must be a string", name);
    spec.name = name.asString();
    // Missing data stays null in the spec and is not turned into an empty object.
    spec.data = entry["data"];
    if (!spec.data.isNull() && !spec.data.isObject()) bad(where + ".data\"", "must be an object", spec.data);
    return spec;
}

// The "type:name" a pipeline entry names, at `where`; refused when it is no
// string, names no component or a component named before.
std::string node_name(const Configuration& entry, const std::string& where, const std::set<std::string>& known,
                      std::map<std::string, std::string>& used)
{
    if (!entry.isString() || entry.asString().empty()) {
        bad("\"" + where + "\"", "must be a non-empty \"type:name\" string", entry);
    }
    // The entry is split and rebuilt through tn(), the same call that made the names in `known`,
    // so both sides are compared in one form.
    const auto [type, name] = String::parse_pair(entry.asString(), ":");
    const std::string tn = ComponentSpec{type, name, {}}.tn();
    if (!known.count(tn)) {
        TARVEL_THROW(ValueError() << errmsg{"job key \"pipeline\" names the component \"" + entry.asString() +
                                            "\" (at " + where + "), which is not among \"components\""});
    }
    // `used` maps each component to the place that named it first and is shared by the whole
    // pipeline. A node at pipeline[1] that turns up again at pipeline[2].branches[0][1] is
    // refused, with both places in the message.
    const auto [it, fresh] = used.emplace(tn, where);
    if (!fresh) {
        TARVEL_THROW(ValueError() << errmsg{"job key \"pipeline\" names the component " + tn + " twice (at " +
                                            it->second + " and " + where +
                                            "): its state would be shared; make one component per use"});
    }
    return tn;
}

PipelineStep branches(const Configuration& entry, const std::string& where, const std::set<std::string>& known,
                      std::map<std::string, std::string>& used)
{
    const std::string key = where + ".branches";
    // Refuses an object with other keys beside "branches", so a misspelt or extra setting is not
    // silently dropped.
    require_known_keys(entry, {"branches"}, where);
    const Configuration& list = entry["branches"];
    if (!list.isArray() || list.size() < 2) {
        bad("\"" + key + "\"", "must be an array of at least two branches (a single branch is no fan-out: "
                                "write its nodes in the pipeline itself)", list);
    }
    PipelineStep step;
    for (Json::ArrayIndex b = 0; b < list.size(); ++b) {
        // The path grows with the nesting, so an error points at the exact entry, such as
        // pipeline[2].branches[1][0].
        const std::string branch = key + "[" + std::to_string(b) + "]";
        if (!list[b].isArray() || list[b].empty()) {
            bad("\"" + branch + "\"", "must be a non-empty array of \"type:name\" strings", list[b]);
        }
        std::vector<std::string> nodes;
        for (Json::ArrayIndex i = 0; i < list[b].size(); ++i) {
            const std::string at = branch + "[" + std::to_string(i) + "]";
            // Caught here to explain that branches do not nest; other entries that are no strings
            // get the general message of node_name.
            if (list[b][i].isObject()) bad("\"" + at + "\"", "must be a \"type:name\" string (branches do not nest)",
                                           list[b][i]);
            nodes.push_back(node_name(list[b][i], at, known, used));
        }
        step.branches.push_back(std::move(nodes));
    }
    return step;
}

// Turns each entry into one step, in order: a string becomes a step with a node and no branches,
// an object becomes a fan-out.
std::vector<PipelineStep> pipeline(const Configuration& list, const std::set<std::string>& known)
{
    if (!list.isArray()) bad("\"pipeline\"", "must be an array of \"type:name\" strings and branches", list);
    if (list.size() < 2) bad("\"pipeline\"", "must list at least a source and a sink", list);
    std::vector<PipelineStep> steps;
    std::map<std::string, std::string> used;  // tn -> where
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const std::string where = "pipeline[" + std::to_string(i) + "]";
        const Configuration& entry = list[i];
        // node_name would refuse an array too, but could not show how branches are written.
        if (entry.isArray()) {
            bad("\"" + where + "\"", "is an array: branches are written {\"branches\": [[...], ...]}", entry);
        }
        if (!entry.isObject()) {
            // Anything that is no object goes to node_name, which also refuses numbers, booleans
            // and null.
            steps.push_back({node_name(entry, where, known, used), {}});
            continue;
        }
        // The ends must be single nodes. With two entries both are ends, so a pipeline with
        // branches has at least three.
        if (i == 0 || i + 1 == list.size()) {
            bad("\"" + where + "\"", std::string("must be the ") + (i == 0 ? "source" : "sink") + " node, not branches",
                entry);
        }
        steps.push_back(branches(entry, where, known, used));
    }
    return steps;
}

}  // namespace

// Names a branch for messages: branch 1 holding A:a and B:b gives "branch 1 (A:a, B:b)". An index
// out of range throws std::out_of_range.
std::string PipelineStep::branch_name(std::size_t branch) const
{
    std::string nodes;
    for (const auto& tn : branches.at(branch)) nodes += (nodes.empty() ? "" : ", ") + tn;
    return "branch " + std::to_string(branch) + " (" + nodes + ")";
}

// Components are read before the pipeline because the pipeline's names are checked against them.
JobDescription parse_job(const Configuration& job)
{
    require_known_keys(job, {"plugins", "seed", "components", "pipeline", "output"}, "the job");
    // Tested apart from the type checks below, where an absent key would read as null and be
    // reported as a wrong value, not as missing.
    for (const char* key : {"components", "pipeline"}) {
        if (!job.isMember(key)) {
            TARVEL_THROW(ValueError() << errmsg{std::string("job key \"") + key + "\" is missing"});
        }
    }
    JobDescription desc;
    if (job.isMember("plugins")) desc.plugins = strings(job, "plugins");

    const Configuration& seed = job["seed"];
    if (!seed.isNull()) {
        // jsoncpp's isUInt64 turns down -1 and 1.5 but takes 5.0, a real with a whole value.
        // Without a seed, or with null, desc keeps the one it started with.
        if (!seed.isUInt64() || seed.isBool()) bad("\"seed\"", "must be a non-negative integer", seed);
        desc.seed = seed.asUInt64();
    }

    const Configuration& comps = job["components"];
    if (!comps.isArray()) bad("\"components\"", "must be an array of components", comps);
    std::set<std::string> known;
    for (Json::ArrayIndex i = 0; i < comps.size(); ++i) {
        ComponentSpec spec = component(comps[i], i);
        // insert reports false for a name already there. Components may share a type as long as
        // their tn() differs.
        if (!known.insert(spec.tn()).second) {
            TARVEL_THROW(ValueError() << errmsg{"job key \"components[" + std::to_string(i) +
                                                "]\" repeats the component " + spec.tn()});
        }
        desc.components.push_back(std::move(spec));
    }

    desc.pipeline = pipeline(job["pipeline"], known);

    const Configuration& output = job["output"];
    if (!output.isNull() && !output.isString()) bad("\"output\"", "must be a string", output);
    desc.output = output.asString();
    return desc;
}

// Writes the values parse_job settled on back into a copy of the job, so defaults that the job
// left out become visible. Components and pipeline stay as written. `desc` must come from the same
// job.
Configuration resolved_job(const Configuration& job, const JobDescription& desc)
{
    Configuration ret = job;
    // Starts from an empty array so that the appends do not add to the job's own list; a job
    // without plugins gets [].
    ret["plugins"] = Configuration(Json::arrayValue);
    for (const auto& p : desc.plugins) ret["plugins"].append(p);
    ret["output"] = desc.output;
    // The cast selects jsoncpp's unsigned 64-bit constructor, so large seeds are kept whole.
    ret["seed"] = Json::UInt64(desc.seed);
    return ret;
}

}  // namespace Tarvel::App
