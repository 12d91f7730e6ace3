/// A job run inside the calling process, its frames handed back in memory.
///
/// The job is the app's (same format, same checks, same per-event seeding by
/// JobRunner), changed in three ways so that several jobs live in one process:
///  - its sink is replaced by a "FrameCollector" with the sink's "anode" and
///    "nticks", so frames are kept instead of written;
///  - its "KokkosEnv" entries are replaced by one runtime for the whole
///    process, stopped by shutdown() and not when a run ends;
///  - its component names carry a tag of the job (references among them
///    follow), since the registry keeps one instance per type and name; error
///    messages show the names as the job gives them.
/// Everything here runs on the SimulationThread.
#ifndef TARVELPYTHON_INPROCESSJOB_H
#define TARVELPYTHON_INPROCESSJOB_H

#include "FrameCollector.h"
#include "MemoryDepoSource.h"

#include "Tarvel/Apps/JobFile.h"
#include "Tarvel/Apps/JobRunner.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Tarvel::Python {

/// The job value of a job file ("file"), or of Jsonnet or JSON text (any other
/// kind, named so in messages); imports are searched in library_dirs, then as
/// the app searches them, the project's Jsonnet library found beside the host's libraries.
Configuration load_job(const std::string& kind, const std::string& text, const App::ExtVars& ext_vars,
                       const std::vector<std::string>& library_dirs);

class InProcessJob {
public:
    /// Load the plugins, make and configure the components (so a bad setting
    /// raises here, as the app reports it). Relative input files the job names
    /// are taken in input_dir ("": the working directory). depos, when given,
    /// feed the job's source, which must then be a MemoryDepoSource; the
    /// caller keeps the arrays they point to while the job lives.
    InProcessJob(const Configuration& job, std::string input_dir,
                 std::shared_ptr<const MemoryDepoSource::Events> depos = nullptr);

    /// Run events after skipping `skip` of them (max_events negative: until the
    /// source ends); a later run configures the components anew and starts over.
    /// Once `stop` is set (from any thread) the run ends before the next event
    /// and its frames are dropped: the result is empty.
    std::vector<FrameCollector::Frame> run(long max_events, long skip, const std::atomic<bool>& stop);

private:
    std::unique_ptr<App::JobRunner> configured_runner(long max_events, long skip) const;
    /// Give m_depos to the job's source, made and not yet configured.
    void hand_depos() const;

    std::string m_tag;
    std::string m_input_dir;
    App::JobDescription m_desc;
    Configuration m_metadata;
    std::shared_ptr<const MemoryDepoSource::Events> m_depos;
    std::unique_ptr<App::JobRunner> m_runner;  ///< configured and not yet run, else null
};

/// The default configuration of every component type of the project's plugins,
/// as {type: configuration, or null for a type that takes none}; loads the
/// plugins first. Only configurable types are made (their default instances).
Configuration component_defaults();

/// Stop the process's Kokkos runtime if a job started it.
void shutdown();

}  // namespace Tarvel::Python

#endif
