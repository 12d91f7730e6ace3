// Jobs run in the Python process: the app's job, its sink replaced by a frame
// collector, its component names tagged per job.
#include "InProcessJob.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/ITerminal.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/PluginManager.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace Tarvel::Python {

namespace {

const std::string collector_type = "FrameCollector";
const std::string kokkos_env_type = "KokkosEnv";
const std::string memory_source_type = "MemoryDepoSource";
// The plugin holding the collector; the project's plugins for listing components.
const std::string own_plugin = "TarvelPython";
const std::vector<std::string> project_plugins{"TarvelGen", "TarvelDuvIdoriv"};

Interface::pointer& kokkos_env()
{
    static Interface::pointer env;
    return env;
}

void start_kokkos()
{
    if (!kokkos_env()) kokkos_env() = Factory::create_component(kokkos_env_type, "");
}

// <prefix>/share/tarvel/cfg, <prefix> being the folder above the host's libraries.
std::string project_cfg_dir()
{
    Dl_info info;
    if (!::dladdr(reinterpret_cast<void*>(&App::parse_job), &info) || !info.dli_fname) return "";
    // Found through a relative run path, the name has ".." in it.
    std::error_code ec;
    const fs::path lib = fs::weakly_canonical(info.dli_fname, ec);
    const fs::path dir = lib.parent_path().parent_path() / TARVEL_INSTALL_CFGDIR;
    return !ec && fs::is_directory(dir, ec) ? dir.string() : "";
}

// Every string of value equal to a key of renamed is replaced by its value.
void rename_references(Configuration& value, const std::map<std::string, std::string>& renamed)
{
    if (value.isString()) {
        const auto it = renamed.find(value.asString());
        if (it != renamed.end()) value = it->second;
    }
    else if (value.isArray() || value.isObject()) {
        for (auto& item : value) rename_references(item, renamed);
    }
}

std::string untagged(std::string text, const std::string& tag)
{
    for (const std::string& piece : {":" + tag, tag}) {
        for (auto pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos)) {
            text.erase(pos, piece.size());
        }
    }
    return text;
}

// Run fn; an error leaving it names the components as the job does.
template <typename Fn>
decltype(auto) with_job_names(const std::string& tag, Fn&& fn)
{
    try {
        return fn();
    }
    catch (Exception& err) {
        err << errmsg{untagged(message(err), tag)};
        throw;
    }
}

// The job as it runs here (see the header): sink replaced, KokkosEnv taken
// out, names tagged. Returns whether the job asked for the Kokkos runtime.
bool adapt(App::JobDescription& desc, const std::string& tag)
{
    const std::string sink_tn = desc.sink();
    std::vector<App::ComponentSpec> kept;
    Configuration collector_data(Json::objectValue);
    bool wants_kokkos = false;
    for (auto& spec : desc.components) {
        if (spec.type == kokkos_env_type) {
            wants_kokkos = true;
            continue;
        }
        if (spec.tn() == sink_tn) {
            for (const char* key : {"anode", "nticks"}) {
                if (spec.data.isMember(key)) collector_data[key] = spec.data[key];
            }
            continue;
        }
        kept.push_back(std::move(spec));
    }
    kept.push_back({collector_type, "", collector_data});

    std::map<std::string, std::string> renamed;
    for (auto& spec : kept) {
        const std::string old_tn = spec.tn();
        if (spec.name.empty()) renamed[spec.type + ":"] = spec.type + ":" + tag;
        spec.name += tag;
        renamed[old_tn] = spec.tn();
    }
    for (auto& spec : kept) rename_references(spec.data, renamed);
    for (auto& step : desc.pipeline) {
        if (!step.branched()) step.node = renamed.at(step.node == sink_tn ? collector_type : step.node);
        for (auto& branch : step.branches) {
            for (auto& tn : branch) tn = renamed.at(tn);
        }
    }
    desc.components = std::move(kept);
    return wants_kokkos;
}

std::string next_tag()
{
    static long jobs = 0;  // only touched on the simulation thread
    return "@py" + std::to_string(++jobs);
}

}  // namespace

Configuration load_job(const std::string& kind, const std::string& text, const App::ExtVars& ext_vars,
                       const std::vector<std::string>& library_dirs)
{
    std::vector<std::string> dirs(library_dirs);
    const std::string cfg = project_cfg_dir();
    if (!cfg.empty()) dirs.push_back(cfg);
    if (kind == "file") return App::load_job_file(text, ext_vars, dirs);
    return App::evaluate_job_text(text, kind, ext_vars, dirs);
}

InProcessJob::InProcessJob(const Configuration& job, std::string input_dir,
                           std::shared_ptr<const MemoryDepoSource::Events> depos)
    : m_tag(next_tag()), m_input_dir(std::move(input_dir)), m_depos(std::move(depos))
{
    m_desc = App::parse_job(job);
    if (m_desc.output.empty()) m_desc.output = ".";
    m_metadata = App::resolved_job(job, m_desc);
    m_desc.plugins.push_back(own_plugin);
    for (const auto& plugin : m_desc.plugins) PluginManager::instance().add(plugin);
    const bool wants_kokkos = adapt(m_desc, m_tag);
    if (wants_kokkos) start_kokkos();
    m_runner = configured_runner(-1, 0);
}

std::unique_ptr<App::JobRunner> InProcessJob::configured_runner(long max_events, long skip) const
{
    auto runner = std::make_unique<App::JobRunner>(
        m_desc, App::RunSettings{m_desc.output, max_events, skip, m_metadata, m_input_dir});
    with_job_names(m_tag, [&] {
        runner->create_components();
        if (m_depos) hand_depos();
        runner->configure_components();
    });
    return runner;
}

void InProcessJob::hand_depos() const
{
    const std::string& source_tn = m_desc.source();
    auto source = std::dynamic_pointer_cast<MemoryDepoSource>(Factory::find_tn<IDepoSetSource>(source_tn));
    if (!source) {
        TARVEL_THROW(ValueError() << errmsg{"depos were given, but the job's source " + source_tn +
                                            " is no " + memory_source_type});
    }
    source->hold(m_depos);
}

std::vector<FrameCollector::Frame> InProcessJob::run(long max_events, long skip, const std::atomic<bool>& stop)
{
    auto runner = std::move(m_runner);
    if (!runner || max_events >= 0 || skip > 0) runner = configured_runner(max_events, skip);
    auto collector = std::dynamic_pointer_cast<FrameCollector>(Factory::find_tn<IFrameSink>(m_desc.sink()));
    collector->take();
    with_job_names(m_tag, [&] {
        runner->run([&stop] { return stop.load(); });
        runner->finalize();
    });
    auto frames = collector->take();
    if (stop) frames.clear();
    return frames;
}

Configuration component_defaults()
{
    for (const auto& plugin : project_plugins) {
        try {
            PluginManager::instance().add(plugin);
        }
        catch (const IOError&) {
            // A build without the plugin lists the host's components alone.
        }
    }
    PluginManager::instance().add(own_plugin);
    // Only configurable types have defaults, and only they are made: making
    // another may act (KokkosEnv starts the Kokkos runtime).
    const auto& configurable = NamedFactoryRegistry<IConfigurable>::instance().known_types();
    Configuration ret(Json::objectValue);
    for (const auto& type : Factory::known_types()) {
        ret[type] = configurable.count(type) ? Factory::lookup<IConfigurable>(type)->default_configuration()
                                             : Configuration();
    }
    return ret;
}

void shutdown()
{
    if (auto terminal = std::dynamic_pointer_cast<ITerminal>(kokkos_env())) terminal->finalize();
    kokkos_env().reset();
}

}  // namespace Tarvel::Python
