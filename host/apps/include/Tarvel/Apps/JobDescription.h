/// A job: the plugins to load, the components to make and configure, and the
/// pipeline of components that each event runs through.
///
///     {"plugins": ["TarvelGen", "TarvelDuvIdoriv"], "seed": 1234,
///      "components": [{"type": "T", "name": "N", "data": {...}}, ...],
///      "pipeline": ["T:N", ...], "output": "dir"}
///
/// "pipeline" lists a source, any function nodes, then a sink; "seed" and
/// "output" are optional, as are a component's "name" (default "") and "data".
/// Between source and sink an element may be branches of function nodes,
/// {"branches": [["T:N", ...], ["T:N", ...], ...]}: at least two, none empty,
/// each a list of names (branches do not nest). Each branch takes the output
/// of the element before; their frames are merged into one for the next.
/// No component appears twice in a pipeline: its state would be shared.
#ifndef TARVELAPPS_JOBDESCRIPTION_H
#define TARVELAPPS_JOBDESCRIPTION_H

#include "Tarvel/Configuration.h"

#include <string>
#include <vector>

namespace Tarvel::App {

struct ComponentSpec {
    std::string type;
    std::string name;
    Configuration data;  ///< the user's settings: an object, or null when none

    /// "type:name" as the pipeline and other components name it ("type" alone for the empty name).
    std::string tn() const { return name.empty() ? type : type + ":" + name; }
};

/// One element of the pipeline: a node, or branches of function nodes.
struct PipelineStep {
    std::string node;                                ///< "type:name" of the node; empty for branches
    std::vector<std::vector<std::string>> branches;  ///< "type:name" of each branch's nodes, in order

    bool branched() const { return node.empty(); }
    /// "branch 1 (T:a, T:b)": a branch as messages name it.
    std::string branch_name(std::size_t branch) const;
};

struct JobDescription {
    std::vector<std::string> plugins;
    unsigned long long seed = 0;
    std::vector<ComponentSpec> components;
    std::vector<PipelineStep> pipeline;  ///< source first, sink last; both plain nodes
    std::string output;                  ///< empty when the job names none

    const std::string& source() const { return pipeline.front().node; }
    const std::string& sink() const { return pipeline.back().node; }
};

/// Check the structure of a job value and read it; raises ValueError naming
/// the key that is missing or wrong and the value found.
JobDescription parse_job(const Configuration& job);

/// The job value with the plugins and output folder as they will be used.
Configuration resolved_job(const Configuration& job, const JobDescription& desc);

}  // namespace Tarvel::App

#endif
