/// Runs a job: makes and configures its components, pulls events from the
/// pipeline's source through its function nodes into its sink, sends end of
/// stream and finalises the terminal components. Branches of the pipeline run
/// one after another, each on the same input, and their frames are merged
/// (fan_in) for the element after them. The sink works on one event while
/// the next is made.
#ifndef TARVELAPPS_JOBRUNNER_H
#define TARVELAPPS_JOBRUNNER_H

#include "Tarvel/Apps/JobDescription.h"

#include "Tarvel/IFunctionNode.h"
#include "Tarvel/ISinkNode.h"
#include "Tarvel/ISourceNode.h"
#include "Tarvel/Interface.h"
#include "Tarvel/IRandom.h"
#include "Tarvel/ITerminal.h"
#include "Tarvel/Logging.h"

#include <functional>
#include <string>
#include <vector>

namespace Tarvel::App {

struct RunSettings {
    /// Folder against which frame sinks' relative "filename" settings are
    /// resolved (empty: they stay relative, as a dumped job shows them).
    std::string output_dir = ".";
    /// Events to run after the skipped ones; negative runs the source dry.
    long max_events = -1;
    /// Events pulled from the source and discarded before running any.
    long skip = 0;
    /// Given as "metadata" to every frame sink whose settings have none.
    Configuration metadata;
    /// Folder against which the relative input files a job names are resolved
    /// (the job file's; empty: the working directory).
    std::string input_dir;
};

/// The seed of the random sources for one event: a mix of the job seed and the
/// event number, so any event can be rerun alone (by skipping to it).
unsigned long long event_seed(unsigned long long job_seed, long event);

class JobRunner {
public:
    JobRunner(JobDescription job, RunSettings settings);

    /// Make every component in the listed order, so that lookups by "type:name"
    /// made while configuring find them all.
    void create_components();
    /// Configure the components in the listed order, each with its resolved
    /// configuration, then check that the settings components share agree,
    /// that the pipeline's nodes are of the kinds and data types their places
    /// take and that no two branches read anodes sharing a channel. Errors
    /// name the component.
    void configure_components();
    /// The job's "components" with each one's "data" replaced by its resolved
    /// configuration: its default configuration with the job's data overlaid
    /// (a key it does not know raises ValueError naming it) and, for a frame
    /// sink, the file name placed in the output folder and the job as metadata;
    /// for a frame sink or filter, unless the job gives "nticks", the readout
    /// window's ticks as "nticks". Branches whose readout windows differ are refused.
    /// Numbers far outside their plausible range are warned about.
    /// A dumped job is made of these, less the sink's metadata that each run
    /// fills with its own record. Relative input files the job names (IConfigurable::input_file_keys)
    /// become absolute paths in the input folder.
    Configuration resolved_components() const;
    /// Run events until the source ends, the event limit is reached or
    /// stop_requested (asked before each event, when given) says so, then send
    /// end of stream through the function nodes and the sink. Returns the events run.
    /// The sink takes each event on a thread of its own while the next event
    /// is simulated (SinkThread), in order; an error of the sink ends the run
    /// with its message before another event is handed to it, and the run
    /// returns or fails only once the sink is done with what it took.
    long run(const std::function<bool()>& stop_requested = {});
    /// Finalise the terminal components, the last made first; later calls do nothing.
    void finalize();

private:
    struct Component {
        ComponentSpec spec;
        Interface::pointer object;
        Configuration config;  ///< resolved when configured
    };
    const Component& component(const std::string& tn) const;
    Configuration resolved_configuration(const Component& comp) const;
    /// cfg, the resolved configuration of comp, less the metadata the app gives
    /// a sink (the job and its run): the settings the job makes.
    static Configuration job_settings(const Component& comp, Configuration cfg);
    /// The resolved configuration, its implausible numbers warned about: for
    /// what configures or shows a component, once per component.
    Configuration checked_configuration(const Component& comp) const;
    /// The readout window in ticks of the last function node of the pipeline
    /// that is no frame filter and has "readout_time" and "tick" (the
    /// simulation), 0 when none has; of branches, the window their nodes give,
    /// which must be the same in every branch that has one (else ValueError).
    int readout_ticks() const;
    /// The window of one node, 0 when it gives none.
    int readout_ticks(const std::string& tn) const;
    void configure(Component& comp) const;
    void check_shared_settings() const;
    void build_pipeline();
    /// Raise ValueError when two branches of a step name anodes that share a channel.
    void check_branch_anodes() const;
    void seed_random_sources(long event) const;
    /// The events run() will run, -1 when only the source knows.
    long events_to_run() const;

    JobDescription m_job;
    RunSettings m_settings;
    std::vector<Component> m_components;
    std::shared_ptr<ISourceNodeBase> m_source;
    struct FunctionNode {
        std::string tn;
        std::shared_ptr<IFunctionNodeBase> node;
    };
    /// A function node of the pipeline (one branch of one node), or its branches.
    struct Stage {
        std::vector<std::vector<FunctionNode>> branches;
        std::vector<std::string> branch_names;  ///< empty for a plain node
    };
    /// Run the stage on data, replaced by its output; false when a node gave none.
    bool run_stage(const Stage& stage, long event, boost::any& data) const;

    std::vector<Stage> m_stages;
    std::shared_ptr<ISinkNodeBase> m_sink;
    std::vector<IRandom::pointer> m_randoms;
    bool m_finalized = false;
    logptr_t l;
};

}  // namespace Tarvel::App

#endif
