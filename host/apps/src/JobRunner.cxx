// Making, configuring and running the components of a job.
#include "Tarvel/Apps/JobRunner.h"

#include "NodeData.h"

#include "Tarvel/Apps/FrameFanIn.h"
#include "Tarvel/Apps/SinkThread.h"
#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/IFrameFilter.h"
#include "Tarvel/IFrameSink.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/Type.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>

namespace Tarvel::App {

namespace {

// Builds the components of a job, settles their settings, wires them into a source, stages and a
// sink, and drives events through that chain. Components have to be created before they are
// configured, and configured before a run, since the pipeline and the later checks read what the
// earlier steps stored. Settings go from a component's defaults and the job's data through
// resolved_configuration() into its config. For an event the random sources are seeded, the source
// fills a boost::any, the stages replace it in turn, and a sink thread writes the result while the
// next event is simulated.
unsigned long long splitmix64(unsigned long long x)
{
    // The addition moves an input of 0 off zero; the shifts and multiplications below would map 0
    // to 0. Overflow is intended: unsigned arithmetic wraps modulo 2^64.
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
        // The message is rewritten in the caught object and that object is rethrown, so the error
        // keeps its own type. Nested calls stack their contexts, the outermost in front. An error
        // without a message shows its type name instead.
        const std::string msg = message(err);
        err << errmsg{context + ": " + (msg.empty() ? type(err) : msg)};
        throw;
    }
    catch (const std::exception& err) {
        // Other standard exceptions leave as a RuntimeError: only their what() text is kept, not
        // their type.
        TARVEL_THROW(RuntimeError() << errmsg{context + ": " + err.what()});
    }
}

std::string first_or_empty(const std::vector<std::string>& types)
{
    // The empty string stands for "no type stated"; link() in build_pipeline() then leaves out its
    // comparison.
    return types.empty() ? "" : types.front();
}

// The relative files the job names under these keys, placed in dir; an empty
// name stays empty, for the component to refuse.
void place_input_files(Configuration& cfg, const Configuration& data, const std::vector<std::string>& keys,
                       const std::string& dir)
{
    for (const auto& key : keys) {
        // Looked up in the job's data and not in the merged cfg, so a relative name that comes
        // from the defaults stays as it is. A missing key reads as null and is skipped.
        const Configuration& name = data[key];
        if (!name.isString() || name.asString().empty()) continue;
        const std::filesystem::path path(name.asString());
        // With dir "jobs" and the working folder /w, "../depos.json" becomes /w/jobs/../depos.json
        // and is then folded to /w/depos.json.
        if (path.is_relative()) cfg[key] = std::filesystem::absolute(dir / path).lexically_normal().string();
    }
}

// " (3 of 10, 12 s left)" when the total is known, "" otherwise.
std::string progress(long done, long total, double seconds_so_far)
{
    if (total < 0) return "";
    // The mean time per finished event times the events still to come: 3 of 10 done after 6 s
    // gives 6 / 3 * 7 = 14 s. With nothing done there is no mean, and the guard avoids a division
    // by zero.
    const double left = done > 0 ? seconds_so_far / double(done) * double(total - done) : 0.0;
    return fmt::format(" ({} of {}, {:.0f} s left)", done, total, left);
}

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point start) { return std::chrono::duration<double>(steady::now() - start).count(); }

}  // namespace

unsigned long long event_seed(unsigned long long job_seed, long event)
{
    // The event number is mixed before the XOR, because plain numbers would collide: job seed 1
    // with event 0 and job seed 0 with event 1 would both give 1. The result depends on these two
    // numbers alone, not on which events ran before.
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
        // The config stays empty until configure_components() fills it. The order of the job is
        // kept here, and finalize() walks it backwards.
        m_components.push_back({spec, object, {}});
        // The same object is also listed here, so that seed_random_sources() can reach it without
        // searching the components for each event.
        if (auto rng = std::dynamic_pointer_cast<IRandom>(object)) m_randoms.push_back(rng);
        l->debug("made component {}", spec.tn());
    }
}

void JobRunner::configure_components()
{
    // Branches of differing windows are refused before anything is configured.
    readout_ticks();
    // The checks after this loop read the stored configs and ask the anodes for their channels, so
    // they have to follow it.
    for (auto& comp : m_components) {
        in_context("component " + comp.spec.tn(), [&] { configure(comp); });
    }
    check_shared_settings();
    build_pipeline();
    check_branch_anodes();
}

Configuration JobRunner::resolved_components() const
{
    // Called for its error only: branches with differing readout windows are refused here as they
    // are before a run, although nothing is configured on this path.
    readout_ticks();
    Configuration ret(Json::arrayValue);
    for (const auto& comp : m_components) {
        Configuration entry;
        entry["type"] = comp.spec.type;
        entry["name"] = comp.spec.name;
        const Configuration cfg = in_context("component " + comp.spec.tn(),
                                             [&] { return job_settings(comp, checked_configuration(comp)); });
        // An object that is not configurable has a null configuration and gets no "data"; a
        // configurable one without defaults gets an empty object.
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
    // Comes after the overlay because it writes into the merged settings. The configurable pointer
    // is not null here: without one the defaults are null and the branch above has returned or
    // thrown.
    place_input_files(cfg, data, configurable->input_file_keys(), m_settings.input_dir);

    const bool sink = bool(std::dynamic_pointer_cast<IFrameSink>(comp.object));
    // Frames as long as the readout window, the same for every event and in
    // every filter and the sink, unless the job says otherwise.
    if ((sink || std::dynamic_pointer_cast<IFrameFilter>(comp.object)) && cfg.isMember("nticks") &&
        !data.isMember("nticks")) {
        // This is a recursion, as readout_ticks() resolves the settings of the nodes between
        // source and sink. It ends because a frame filter answers 0 there before its settings are
        // resolved, and the last step, the sink's place, is left out of that loop. A result of 0
        // keeps the component's default.
        if (const int nticks = readout_ticks(); nticks > 0) cfg["nticks"] = nticks;
    }
    if (sink) {
        // The output file records the job that made it.
        if (!data.isMember("metadata")) cfg["metadata"] = m_settings.metadata;
        // An empty name stays empty, for the sink to refuse: joined it would name the folder.
        const Configuration& filename = cfg["filename"];
        if (filename.isString() && !filename.asString().empty() &&
            std::filesystem::path(filename.asString()).is_relative()) {
            // With the output folder "out", "frames.npz" becomes "out/frames.npz". Unlike the
            // input files it is not made absolute, so a relative output folder still counts from
            // the working folder.
            cfg["filename"] = (std::filesystem::path(m_settings.output_dir) / filename.asString()).string();
        }
    }
    return cfg;
}

Configuration JobRunner::job_settings(const Component& comp, Configuration cfg)
{
    // Takes out only the metadata that resolved_configuration() filled in; metadata written in the
    // job itself stays. The settings come by value, so the caller's copy keeps its metadata.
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

int JobRunner::readout_ticks(const std::string& tn) const
{
    const Component& comp = component(tn);
    // A frame filter's window is the one sought here.
    if (std::dynamic_pointer_cast<IFrameFilter>(comp.object)) return 0;
    const Configuration cfg = in_context("component " + tn, [&] { return resolved_configuration(comp); });
    const Configuration& time = cfg["readout_time"];
    const Configuration& tick = cfg["tick"];
    // Written as a negated comparison so that a NaN tick is refused along with zero and negative
    // ones. The result 0 means that this component sets no window.
    if (!time.isNumeric() || !tick.isNumeric() || !(tick.asDouble() > 0)) return 0;
    // As the simulation counts them: the ticks that fit wholly in the window.
    const double n = time.asDouble() / tick.asDouble();
    // The cast drops the fraction: a window of 5.2 with a tick of 0.5 gives 10.4 and so 10 ticks.
    // The upper bound, 2^31, keeps the value within int, where the conversion is defined.
    return n >= 1 && n < 2147483648.0 ? int(n) : 0;
}

int JobRunner::readout_ticks() const
{
    // The last node of a branch that sets a window decides; nodes answering 0 leave the earlier
    // value alone.
    const auto last_window = [this](const std::vector<std::string>& nodes) {
        int nticks = 0;
        for (const auto& tn : nodes) {
            if (const int n = readout_ticks(tn); n > 0) nticks = n;
        }
        return nticks;
    };
    int nticks = 0;
    // Source and sink are left out. Writing i + 1 < size() instead of subtracting 1 from the size
    // keeps an empty pipeline from wrapping the unsigned number.
    for (std::size_t i = 1; i + 1 < m_job.pipeline.size(); ++i) {
        const PipelineStep& step = m_job.pipeline[i];
        if (!step.branched()) {
            if (const int n = readout_ticks(step.node); n > 0) nticks = n;
            continue;
        }
        int common = 0;
        std::size_t first = 0;
        for (std::size_t b = 0; b < step.branches.size(); ++b) {
            const int n = last_window(step.branches[b]);
            // A branch without a window takes no part in the comparison. With windows of 0, 6000
            // and 9595 ticks, the second branch sets the reference and the third is refused
            // against it.
            if (n == 0) continue;
            if (common == 0) {
                common = n;
                first = b;
            }
            else if (n != common) {
                TARVEL_THROW(ValueError() << errmsg{fmt::format(
                                 "pipeline[{}]: {} reads out {} ticks and {} {}; the branches' simulations must "
                                 "share one readout window (\"readout_time\" / \"tick\")",
                                 i, step.branch_name(first), common, step.branch_name(b), n)});
            }
        }
        // A step whose branches set no window keeps the one found before it.
        if (common > 0) nticks = common;
    }
    return nticks;
}

void JobRunner::configure(Component& comp) const
{
    // Stored even for an object that takes no settings, because the shared-settings and anode
    // checks and events_to_run() read the config of components without asking their kind.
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
    // The first match wins if a name occurs twice. The returned reference points into
    // m_components, so it must not be held while components are still being added.
    for (const auto& comp : m_components) {
        if (comp.spec.tn() == tn) return comp;
    }
    TARVEL_THROW(KeyError() << errmsg{"no component " + tn});
}

void JobRunner::build_pipeline()
{
    const auto& steps = m_job.pipeline;
    // This helper always throws, which is why the callers below may dereference the pointer right
    // after their null check.
    auto kind_error = [&](const std::string& where, const std::string& tn, const char* kind) {
        TARVEL_THROW(ValueError() << errmsg{where + " " + tn + " must be " + kind + ", but it is a " +
                                            type(*component(tn).object)});
    };
    // The node before and the data type it gives, for the one after to take.
    std::string from;
    // Both strings are state that link() carries from node to node, so the nodes have to be linked
    // in the order the data takes.
    std::string given;
    auto link = [&](const std::string& tn, INode& node) {
        const std::string in = first_or_empty(node.input_types());
        // The types are compared as run-time type names. When either side states none, the
        // connection is accepted without a check.
        if (!given.empty() && !in.empty() && given != in) {
            TARVEL_THROW(ValueError() << errmsg{"pipeline: " + from + " gives " + demangle(given) + " but " + tn +
                                                " takes " + demangle(in)});
        }
        from = tn;
        given = first_or_empty(node.output_types());
    };
    const std::string frame_type = typeid(IFrame).name();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string where = "pipeline[" + std::to_string(i) + "]";
        const PipelineStep& step = steps[i];
        if (i == 0) {
            m_source = std::dynamic_pointer_cast<ISourceNodeBase>(component(step.node).object);
            if (!m_source) kind_error(where, step.node, "a source node");
            link(step.node, *m_source);
            continue;
        }
        if (i + 1 == steps.size()) {
            m_sink = std::dynamic_pointer_cast<ISinkNodeBase>(component(step.node).object);
            if (!m_sink) kind_error(where, step.node, "a sink node");
            link(step.node, *m_sink);
            continue;
        }
        const auto function_node = [&](const std::string& tn, const std::string& at) {
            auto fn = std::dynamic_pointer_cast<IFunctionNodeBase>(component(tn).object);
            if (!fn) kind_error(at, tn, "a function node");
            link(tn, *fn);
            return FunctionNode{tn, fn};
        };
        Stage stage;
        if (!step.branched()) {
            // The branch names stay empty for a plain step; run_stage() takes that as the sign to
            // pass the data on without a merge.
            stage.branches.push_back({function_node(step.node, where)});
            m_stages.push_back(std::move(stage));
            continue;
        }
        // Every branch takes what the element before gives.
        const std::string before = from, before_gives = given;
        for (std::size_t b = 0; b < step.branches.size(); ++b) {
            // Both values are set back for each branch; otherwise the first node of the second
            // branch would be checked against the end of the first.
            from = before;
            given = before_gives;
            std::vector<FunctionNode> branch;
            for (const auto& tn : step.branches[b]) {
                branch.push_back(function_node(tn, where + " " + step.branch_name(b) + ":"));
            }
            // Stricter than link(): a last node that states no output type is refused too, because
            // run_stage() casts the result of a branch to a frame pointer.
            if (given != frame_type) {
                TARVEL_THROW(ValueError() << errmsg{"pipeline: " + step.branch_name(b) + " ends in " + from +
                                                    ", which gives " + (given.empty() ? "no data" : demangle(given)) +
                                                    "; a branch must give frames (" + demangle(frame_type) +
                                                    "), which are merged"});
            }
            stage.branches.push_back(std::move(branch));
            stage.branch_names.push_back(step.branch_name(b));
        }
        // Only the name changes. The given type is still the frame type from the last branch,
        // which is also what the merge gives, so the next node is checked against frames.
        from = "the merge of the branches of " + where;
        m_stages.push_back(std::move(stage));
    }
}

void JobRunner::check_branch_anodes() const
{
    // The anodes the nodes of a branch name in their "anode" settings.
    const auto anodes_of = [this](const std::vector<std::string>& nodes) {
        // Keyed by component name, so an anode that several nodes of one branch use is listed once
        // and not compared with itself.
        std::map<std::string, std::shared_ptr<IAnodePlane>> anodes;
        for (const auto& tn : nodes) {
            const Configuration& name = component(tn).config["anode"];
            if (!name.isString()) continue;
            for (const auto& comp : m_components) {
                if (comp.spec.tn() != name.asString()) continue;
                if (auto anode = std::dynamic_pointer_cast<IAnodePlane>(comp.object)) anodes[comp.spec.tn()] = anode;
            }
        }
        return anodes;
    };
    for (std::size_t i = 0; i < m_job.pipeline.size(); ++i) {
        const PipelineStep& step = m_job.pipeline[i];
        std::vector<std::map<std::string, std::shared_ptr<IAnodePlane>>> anodes;
        for (const auto& branch : step.branches) anodes.push_back(anodes_of(branch));
        for (std::size_t a = 0; a < anodes.size(); ++a) {
            // Starting at a + 1 compares each pair of branches once, and never a branch with
            // itself.
            for (std::size_t b = a + 1; b < anodes.size(); ++b) {
                for (const auto& [name_a, anode_a] : anodes[a]) {
                    for (const auto& [name_b, anode_b] : anodes[b]) {
                        const std::vector<int> ca = anode_a->channels(), cb = anode_b->channels();
                        std::vector<int> shared;
                        // std::set_intersection needs both lists in ascending order, so this
                        // relies on channels() giving them sorted. Channels {0, 1, 2} and {2, 3}
                        // share 2 and are refused; so are two branches that name the same anode,
                        // if it has channels.
                        std::set_intersection(ca.begin(), ca.end(), cb.begin(), cb.end(), std::back_inserter(shared));
                        if (shared.empty()) continue;
                        TARVEL_THROW(ValueError() << errmsg{fmt::format(
                                         "pipeline[{}]: {} reads the anode {} and {} the anode {}, which share "
                                         "channel {}{}; every channel must belong to one branch",
                                         i, step.branch_name(a), name_a, step.branch_name(b), name_b,
                                         shared.front(),
                                         shared.size() > 1 ? fmt::format(" (and {} more)", shared.size() - 1)
                                                           : std::string())});
                    }
                }
            }
        }
    }
}

long JobRunner::events_to_run() const
{
    long total = m_settings.max_events;
    // A source that says how many events it makes ("nevents") bounds them.
    const Configuration& nevents = component(m_job.source()).config["nevents"];
    if (nevents.isIntegral()) {
        // With 10 events in the source, 4 skipped and a maximum of 8, 6 are left and the total is
        // 6. A skip beyond the end gives 0. A negative total means that the number is unknown; the
        // total serves the progress text and does not end the loop in run().
        const long left = std::max(0L, long(nevents.asInt64()) - m_settings.skip);
        total = total < 0 ? left : std::min(total, left);
    }
    return total;
}

void JobRunner::seed_random_sources(long event) const
{
    // The random sources get the same seed, derived from the job's seed and the event number.
    for (const auto& rng : m_randoms) rng->seed(event_seed(m_job.seed, event));
}

bool JobRunner::run_stage(const Stage& stage, long event, boost::any& data) const
{
    const std::string context = "event " + std::to_string(event) + ": component ";
    std::vector<BranchFrame> frames;
    for (std::size_t b = 0; b < stage.branches.size(); ++b) {
        // Each branch starts from its own copy of the boost::any, so that replacing it along one
        // branch leaves the input of the next untouched.
        boost::any branch_data = data;
        for (const auto& fn : stage.branches[b]) {
            boost::any out;
            const bool ok = in_context(context + fn.tn, [&] { return (*fn.node)(branch_data, out); });
            // A node ends the event either by returning false or by giving an empty value; the
            // remaining branches are then not run and nothing is merged.
            if (!ok || is_end_of_stream(out)) {
                l->warn("event {}: {} gave no output, the event ends there", event, fn.tn);
                return false;
            }
            branch_data = std::move(out);
        }
        if (stage.branch_names.empty()) {
            data = std::move(branch_data);
            return true;
        }
        // The cast throws on another type; build_pipeline() has checked that the last node of the
        // branch declares frames.
        frames.push_back({stage.branch_names[b], boost::any_cast<IFrame::pointer>(branch_data)});
    }
    data = in_context("event " + std::to_string(event), [&] { return fan_in(frames); });
    return true;
}

long JobRunner::run(const std::function<bool()>& stop_requested)
{
    const std::string& source_tn = m_job.source();
    const std::string& sink_tn = m_job.sink();
    long ran = 0;
    const long total = events_to_run();
    const auto run_start = steady::now();
    // The sink takes event k while event k + 1 is simulated; a failed sink
    // stops the job before the next event.
    SinkThread sink_thread;
    // The event number counts what is read from the source, skipped events included, while ran
    // counts only those after the skip. With a skip of 3 and a maximum of 2, events 0 to 2 are
    // discarded and 3 and 4 run, with the seeds they would have without a skip.
    for (long event = 0; m_settings.max_events < 0 || ran < m_settings.max_events; ++event) {
        sink_thread.rethrow_if_failed();
        if (stop_requested && stop_requested()) break;
        const std::string context = "event " + std::to_string(event) + ": component ";
        const auto start = steady::now();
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
        // Skipped only after the source has run, since reading is what moves the source forward.
        if (event < m_settings.skip) continue;

        // Counted before the stages run, because they replace the data.
        const std::size_t ndepos = count_depos(data);
        bool delivered = true;
        for (const auto& stage : m_stages) {
            delivered = run_stage(stage, event, data);
            if (!delivered) break;
        }
        ++ran;
        // The line of an event comes once the sink has written it, so that a
        // job killed after its k-th line has the first k events in its file.
        const auto report = [this, event, done = ran, total, ndepos, start, run_start](std::size_t ntraces) {
            // Runs from before the source was called until the sink is done, including a wait for
            // the sink's previous event. The times of neighbouring events overlap, so their sum
            // can exceed the time of the whole run.
            const double seconds = seconds_since(start);
            l->info("event {}{}: {} depos, {} traces, {:.3f} s, {:.0f} depos/s", event,
                    progress(done, total, seconds_since(run_start)), ndepos, ntraces, seconds,
                    seconds > 0 ? ndepos / seconds : 0.0);
        };
        if (!delivered) {
            report(0);
            continue;
        }
        // The work outlives this pass of the loop, so the data, context and report are captured by
        // value; the sink's name may be a reference, as it belongs to the job. The call blocks
        // until the previous event is written and rethrows its error, so at most one event is in
        // the sink's hands.
        sink_thread.hand_over([this, event, data, context, &sink_tn, report] {
            if (!in_context(context + sink_tn, [&] { return (*m_sink)(data); })) {
                l->warn("event {}: the sink {} did not take the data", event, sink_tn);
            }
            report(count_traces(data));
        });
    }
    // The stages see the end of the stream while the sink may still write
    // the last event, so that what they give back at the end overlaps it.
    const std::string context = "end of stream: component ";
    for (const auto& stage : m_stages) {
        for (const auto& branch : stage.branches) {
            for (const auto& fn : branch) {
                in_context(context + fn.tn, [&] {
                    boost::any out;
                    return (*fn.node)(end_of_stream(first_or_empty(fn.node->input_types())), out);
                });
            }
        }
    }
    // Has to come before the sink gets the end of the stream, or two threads would call the sink
    // at once. It also brings out an error from the last event.
    sink_thread.wait();
    in_context(context + sink_tn,
               [&] { return (*m_sink)(end_of_stream(first_or_empty(m_sink->input_types()))); });
    return ran;
}

void JobRunner::finalize()
{
    if (m_finalized) return;
    // Set before the loop, so that a second call does nothing even if a component threw in the
    // first.
    m_finalized = true;
    // Goes in the reverse order of creation, so a component is finalized before those made ahead
    // of it.
    for (auto it = m_components.rbegin(); it != m_components.rend(); ++it) {
        if (auto terminal = std::dynamic_pointer_cast<ITerminal>(it->object)) {
            in_context("finalizing component " + it->spec.tn(), [&] { terminal->finalize(); });
        }
    }
}

}  // namespace Tarvel::App
