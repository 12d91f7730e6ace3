// Making, configuring and running the components of a job.
#include "Tarvel/Apps/JobRunner.h"

#include "NodeData.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/IFrameFilter.h"
#include "Tarvel/IFrameSink.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/Type.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace Tarvel::App {

namespace {

unsigned long long splitmix64(unsigned long long x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Run fn; an error leaving it gets the context in front of its message.
template <typename Fn>
decltype(auto) in_context(const std::string& context, Fn&& fn)
{
    try {
        return fn();
    }
    catch (Exception& err) {
        const std::string msg = message(err);
        err << errmsg{context + ": " + (msg.empty() ? type(err) : msg)};
        throw;
    }
    catch (const std::exception& err) {
        TARVEL_THROW(RuntimeError() << errmsg{context + ": " + err.what()});
    }
}

std::string first_or_empty(const std::vector<std::string>& types)
{
    return types.empty() ? "" : types.front();
}

// The relative files the job names under these keys, placed in dir; an empty
// name stays empty, for the component to refuse.
void place_input_files(Configuration& cfg, const Configuration& data, const std::vector<std::string>& keys,
                       const std::string& dir)
{
    for (const auto& key : keys) {
        const Configuration& name = data[key];
        if (!name.isString() || name.asString().empty()) continue;
        const std::filesystem::path path(name.asString());
        if (path.is_relative()) cfg[key] = std::filesystem::absolute(dir / path).lexically_normal().string();
    }
}

// " (3 of 10, 12 s left)" when the total is known, "" otherwise.
std::string progress(long done, long total, double seconds_so_far)
{
    if (total < 0) return "";
    const double left = done > 0 ? seconds_so_far / double(done) * double(total - done) : 0.0;
    return fmt::format(" ({} of {}, {:.0f} s left)", done, total, left);
}

}  // namespace

unsigned long long event_seed(unsigned long long job_seed, long event)
{
    return splitmix64(job_seed ^ splitmix64(static_cast<unsigned long long>(event)));
}

JobRunner::JobRunner(JobDescription job, RunSettings settings)
    : m_job(std::move(job)), m_settings(std::move(settings)), l(Log::logger("tarvel"))
{
}

void JobRunner::create_components()
{
    for (const auto& spec : m_job.components) {
        auto object = in_context("component " + spec.tn(),
                                 [&] { return Factory::create_component(spec.type, spec.name); });
        m_components.push_back({spec, object, {}});
        if (auto rng = std::dynamic_pointer_cast<IRandom>(object)) m_randoms.push_back(rng);
        l->debug("made component {}", spec.tn());
    }
}

void JobRunner::configure_components()
{
    for (auto& comp : m_components) {
        in_context("component " + comp.spec.tn(), [&] { configure(comp); });
    }
    check_shared_settings();
    build_pipeline();
}

Configuration JobRunner::resolved_components() const
{
    Configuration ret(Json::arrayValue);
    for (const auto& comp : m_components) {
        Configuration entry;
        entry["type"] = comp.spec.type;
        entry["name"] = comp.spec.name;
        const Configuration cfg = in_context("component " + comp.spec.tn(),
                                             [&] { return job_settings(comp, checked_configuration(comp)); });
        if (!cfg.isNull()) entry["data"] = cfg;
        ret.append(entry);
    }
    return ret;
}

Configuration JobRunner::resolved_configuration(const Component& comp) const
{
    const Configuration& data = comp.spec.data;
    auto configurable = std::dynamic_pointer_cast<IConfigurable>(comp.object);
    Configuration defaults = configurable ? configurable->default_configuration() : Configuration();
    if (!defaults.isObject() || defaults.empty()) {
        // Lists no keys, so it reads none.
        if (!data.empty()) {
            TARVEL_THROW(ValueError() << errmsg{"takes no settings, but \"data\" gives: " +
                                                to_json(data, false)});
        }
        return configurable ? Configuration(Json::objectValue) : Configuration();
    }
    require_keys_of(data, defaults);
    Configuration cfg = data.isNull() ? defaults : overlay(defaults, data);
    place_input_files(cfg, data, configurable->input_file_keys(), m_settings.input_dir);

    const bool sink = bool(std::dynamic_pointer_cast<IFrameSink>(comp.object));
    // Frames as long as the readout window, the same for every event and in
    // every filter and the sink, unless the job says otherwise.
    if ((sink || std::dynamic_pointer_cast<IFrameFilter>(comp.object)) && cfg.isMember("nticks") &&
        !data.isMember("nticks")) {
        if (const int nticks = readout_ticks(); nticks > 0) cfg["nticks"] = nticks;
    }
    if (sink) {
        // The output file records the job that made it.
        if (!data.isMember("metadata")) cfg["metadata"] = m_settings.metadata;
        // An empty name stays empty, for the sink to refuse: joined it would name the folder.
        const Configuration& filename = cfg["filename"];
        if (filename.isString() && !filename.asString().empty() &&
            std::filesystem::path(filename.asString()).is_relative()) {
            cfg["filename"] = (std::filesystem::path(m_settings.output_dir) / filename.asString()).string();
        }
    }
    return cfg;
}

Configuration JobRunner::job_settings(const Component& comp, Configuration cfg)
{
    if (!comp.spec.data.isMember("metadata") && std::dynamic_pointer_cast<IFrameSink>(comp.object)) {
        cfg.removeMember("metadata");
    }
    return cfg;
}

Configuration JobRunner::checked_configuration(const Component& comp) const
{
    Configuration cfg = resolved_configuration(comp);
    // The job's numbers in the sink's metadata are checked in their own components.
    for (const auto& warning : implausible_values(job_settings(comp, cfg))) {
        l->warn("component {}: {}", comp.spec.tn(), warning);
    }
    return cfg;
}

int JobRunner::readout_ticks() const
{
    int nticks = 0;
    for (std::size_t i = 1; i + 1 < m_job.pipeline.size(); ++i) {
        const Component& comp = component(m_job.pipeline[i]);
        // A frame filter's window is the one sought here.
        if (std::dynamic_pointer_cast<IFrameFilter>(comp.object)) continue;
        const Configuration cfg = resolved_configuration(comp);
        const Configuration& time = cfg["readout_time"];
        const Configuration& tick = cfg["tick"];
        if (!time.isNumeric() || !tick.isNumeric() || !(tick.asDouble() > 0)) continue;
        // As the simulation counts them: the ticks that fit wholly in the window.
        const double n = time.asDouble() / tick.asDouble();
        if (n >= 1 && n < 2147483648.0) nticks = int(n);
    }
    return nticks;
}

void JobRunner::configure(Component& comp) const
{
    comp.config = checked_configuration(comp);
    if (auto configurable = std::dynamic_pointer_cast<IConfigurable>(comp.object)) {
        configurable->configure(comp.config);
    }
}

void JobRunner::check_shared_settings() const
{
    std::vector<NamedConfiguration> configs;
    for (const auto& comp : m_components) configs.push_back({comp.spec.tn(), comp.config});
    require_shared_settings_agree(configs);
}

const JobRunner::Component& JobRunner::component(const std::string& tn) const
{
    for (const auto& comp : m_components) {
        if (comp.spec.tn() == tn) return comp;
    }
    TARVEL_THROW(KeyError() << errmsg{"no component " + tn});
}

void JobRunner::build_pipeline()
{
    const auto& names = m_job.pipeline;
    auto kind_error = [&](std::size_t i, const char* kind) {
        TARVEL_THROW(ValueError() << errmsg{"pipeline[" + std::to_string(i) + "] " + names[i] + " must be " +
                                            kind + ", but it is a " + type(*component(names[i]).object)});
    };
    std::vector<std::shared_ptr<INode>> nodes;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Interface::pointer& object = component(names[i]).object;
        if (i == 0) {
            m_source = std::dynamic_pointer_cast<ISourceNodeBase>(object);
            if (!m_source) kind_error(i, "a source node");
            nodes.push_back(m_source);
        }
        else if (i + 1 == names.size()) {
            m_sink = std::dynamic_pointer_cast<ISinkNodeBase>(object);
            if (!m_sink) kind_error(i, "a sink node");
            nodes.push_back(m_sink);
        }
        else {
            auto fn = std::dynamic_pointer_cast<IFunctionNodeBase>(object);
            if (!fn) kind_error(i, "a function node");
            m_functions.emplace_back(names[i], fn);
            nodes.push_back(fn);
        }
    }
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const std::string out = first_or_empty(nodes[i - 1]->output_types());
        const std::string in = first_or_empty(nodes[i]->input_types());
        if (!out.empty() && !in.empty() && out != in) {
            TARVEL_THROW(ValueError() << errmsg{"pipeline: " + names[i - 1] + " gives " + demangle(out) +
                                                " but " + names[i] + " takes " + demangle(in)});
        }
    }
}

long JobRunner::events_to_run() const
{
    long total = m_settings.max_events;
    // A source that says how many events it makes ("nevents") bounds them.
    const Configuration& nevents = component(m_job.pipeline.front()).config["nevents"];
    if (nevents.isIntegral()) {
        const long left = std::max(0L, long(nevents.asInt64()) - m_settings.skip);
        total = total < 0 ? left : std::min(total, left);
    }
    return total;
}

void JobRunner::seed_random_sources(long event) const
{
    for (const auto& rng : m_randoms) rng->seed(event_seed(m_job.seed, event));
}

long JobRunner::run(const std::function<bool()>& stop_requested)
{
    using clock = std::chrono::steady_clock;
    const std::string& source_tn = m_job.pipeline.front();
    const std::string& sink_tn = m_job.pipeline.back();
    long ran = 0;
    const long total = events_to_run();
    const auto run_start = clock::now();
    for (long event = 0; m_settings.max_events < 0 || ran < m_settings.max_events; ++event) {
        if (stop_requested && stop_requested()) break;
        const std::string context = "event " + std::to_string(event) + ": component ";
        const auto start = clock::now();
        // Seeding before the source runs makes every event independent of those before it.
        seed_random_sources(event);
        boost::any data;
        const bool more = in_context(context + source_tn, [&] { return (*m_source)(data); });
        if (!more || is_end_of_stream(data)) {
            if (event < m_settings.skip) {
                l->warn("--skip {}: the source ended after {} event{}, before the skip was used up: no event ran",
                        m_settings.skip, event, event == 1 ? "" : "s");
            }
            break;
        }
        if (event < m_settings.skip) continue;

        const std::size_t ndepos = count_depos(data);
        bool delivered = true;
        for (const auto& [tn, fn] : m_functions) {
            boost::any out;
            const bool ok = in_context(context + tn, [&, &fn = fn] { return (*fn)(data, out); });
            if (!ok || is_end_of_stream(out)) {
                l->warn("event {}: {} gave no output, the event ends there", event, tn);
                delivered = false;
                break;
            }
            data = std::move(out);
        }
        if (delivered && !in_context(context + sink_tn, [&] { return (*m_sink)(data); })) {
            l->warn("event {}: the sink {} did not take the data", event, sink_tn);
        }
        const auto now = clock::now();
        const double seconds = std::chrono::duration<double>(now - start).count();
        ++ran;
        l->info("event {}{}: {} depos, {} traces, {:.3f} s, {:.0f} depos/s", event,
                progress(ran, total, std::chrono::duration<double>(now - run_start).count()),
                ndepos, delivered ? count_traces(data) : 0, seconds, seconds > 0 ? ndepos / seconds : 0.0);
    }

    const std::string context = "end of stream: component ";
    for (const auto& [tn, fn] : m_functions) {
        in_context(context + tn, [&, &fn = fn] {
            boost::any out;
            return (*fn)(end_of_stream(first_or_empty(fn->input_types())), out);
        });
    }
    in_context(context + sink_tn,
               [&] { return (*m_sink)(end_of_stream(first_or_empty(m_sink->input_types()))); });
    return ran;
}

void JobRunner::finalize()
{
    if (m_finalized) return;
    m_finalized = true;
    for (auto it = m_components.rbegin(); it != m_components.rend(); ++it) {
        if (auto terminal = std::dynamic_pointer_cast<ITerminal>(it->object)) {
            in_context("finalizing component " + it->spec.tn(), [&] { terminal->finalize(); });
        }
    }
}

}  // namespace Tarvel::App
