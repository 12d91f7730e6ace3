/// A job: the plugins to load, the components to make and configure, and the
/// pipeline of components that each event runs through.
///
///     {"plugins": ["TarvelGen", "TarvelDuvIdoriv"], "seed": 1234,
///      "components": [{"type": "T", "name": "N", "data": {...}}, ...],
///      "pipeline": ["T:N", ...], "output": "dir"}
///
/// "pipeline" lists a source, any function nodes, then a sink; "seed" and
/// "output" are optional, as are a component's "name" (default "") and "data".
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

struct JobDescription {
    std::vector<std::string> plugins;
    unsigned long long seed = 0;
    std::vector<ComponentSpec> components;
    std::vector<std::string> pipeline;  ///< "type:name" of each node, source first
    std::string output;                 ///< empty when the job names none
};

/// Check the structure of a job value and read it; raises ValueError naming
/// the key that is missing or wrong and the value found.
JobDescription parse_job(const Configuration& job);

/// The job value with the plugins and output folder as they will be used.
Configuration resolved_job(const Configuration& job, const JobDescription& desc);

}  // namespace Tarvel::App

#endif
