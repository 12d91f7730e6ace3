/*
 * Hands out named spdlog loggers that share one destination and a table of levels, kept in a
 * single process-wide State behind a mutex. A logger is built on first request, takes the current
 * sink and the level set for its name, and is then cached. Later changes of level or sink are
 * stored for loggers still to come and pushed to those already made. Errors can also be held: the
 * current sink is wrapped in a HeldErrorSink, which stays the destination until the sink is set
 * anew.
 */
#include "Tarvel/Logging.h"

#include "HeldErrorSink.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/OutputFile.h"
#include "Tarvel/String.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace Tarvel::Log {

namespace {

spdlog::level::level_enum parse_level(const std::string& text)
{
    const auto level = spdlog::level::from_str(text);
    // spdlog's from_str answers off for text it does not know, so off is accepted only when the
    // text spells it; a typo such as "inof" would otherwise silence logging.
    if (level == spdlog::level::off && text != "off") {
        TARVEL_THROW(ValueError() << errmsg{"unknown log level \"" + text +
                                            "\" (use trace, debug, info, warn, error, critical or off)"});
    }
    return level;
}

// The loggers are made on first use, most of them only once a plugin's
// component runs, so a level set for a misspelt name would silently never
// apply: these are the names known before any is made.
const char* const project_loggers[] = {"factory", "io", "sim", "tarvel"};

// Every logger made here shares these sinks and levels.
struct State {
    std::mutex mutex;
    std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stderr_sink_mt>()};
    std::shared_ptr<HeldErrorSink> held;  ///< the sink, while errors are held
    spdlog::level::level_enum default_level = spdlog::level::info;
    std::map<std::string, spdlog::level::level_enum> levels;  // per-logger overrides
    std::map<std::string, logptr_t> loggers;

    State()
    {
        if (const char* env = std::getenv("TARVEL_LOG_LEVEL")) {
            for (const auto& item : String::split(env, ",")) {
                // An empty variable or a stray comma, as in "info,,sim:debug", yields empty items,
                // which parse_level would refuse.
                if (item.empty()) continue;
                const auto [first, second] = String::parse_pair(item, ":");
                // An item without a colon comes back with an empty second half and sets the
                // default. "warn,sim:trace" thus makes warn the default and gives sim its own
                // override, trace.
                if (second.empty()) default_level = parse_level(first);
                else levels[first] = parse_level(second);
            }
        }
    }
    spdlog::level::level_enum level_of(const std::string& name) const
    {
        auto it = levels.find(name);
        return it == levels.end() ? default_level : it->second;
    }
};

State& state()
{
    // Built on the first call, which is when the environment is read; if a bad level makes the
    // constructor throw, the next call tries again.
    static State s;
    return s;
}

constexpr const char* pattern = "[%H:%M:%S.%e] %L [%n] %v";

// Every logger, present and future, writes to this sink; with s.mutex held.
void use_sink(State& s, const spdlog::sink_ptr& sink)
{
    sink->set_pattern(pattern);
    s.sinks = {sink};
    // Each logger has its own copy of the sink list, so changing s.sinks alone would reach only
    // loggers made later.
    for (auto& [lname, log] : s.loggers) log->sinks() = s.sinks;
}

}  // namespace

logptr_t logger(const std::string& name)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.loggers.find(name);
    if (it != s.loggers.end()) return it->second;
    auto log = std::make_shared<spdlog::logger>(name, s.sinks.begin(), s.sinks.end());
    log->set_pattern(pattern);
    log->set_level(s.level_of(name));
    s.loggers[name] = log;
    return log;
}

std::vector<std::string> known_names()
{
    std::set<std::string> names(std::begin(project_loggers), std::end(project_loggers));
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const auto& [name, log] : s.loggers) names.insert(name);
    return {names.begin(), names.end()};
}

void set_level(const std::string& level, const std::string& name)
{
    const auto lvl = parse_level(level);
    if (!name.empty()) {
        // known_names() locks the same non-recursive mutex, so this check has to finish before the
        // lock below is taken.
        const auto known = known_names();
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            const std::string near = nearest_name(name, known);
            std::string list;
            for (const auto& k : known) list += (list.empty() ? "" : ", ") + k;
            TARVEL_THROW(ValueError() << errmsg{"unknown logger \"" + name + "\"" +
                                                (near.empty() ? "" : ", did you mean \"" + near + "\"?") +
                                                " (known loggers: " + list + ")"});
        }
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (name.empty()) {
        s.default_level = lvl;
        // A level set without a name applies to every logger, so the per-logger overrides, those
        // from the environment included, are dropped.
        s.levels.clear();
    }
    else {
        s.levels[name] = lvl;
    }
    for (auto& [lname, log] : s.loggers) log->set_level(s.level_of(lname));
}

void set_sink(const std::string& sink)
{
    spdlog::sink_ptr ptr;
    if (sink == "stderr") ptr = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    else if (sink == "stdout") ptr = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    else {
        // The file sink would make missing folders.
        require_existing_folder_of(sink);
        try {
            ptr = std::make_shared<spdlog::sinks::basic_file_sink_mt>(sink);
        }
        catch (const spdlog::spdlog_ex& err) {
            TARVEL_THROW(IOError() << errmsg{"cannot open log file \"" + sink + "\": " + err.what()});
        }
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Forgetting the held sink lets a later hold_errors() wrap the new destination.
    s.held.reset();
    use_sink(s, ptr);
}

void hold_errors()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // While errors are held the front sink is the HeldErrorSink itself, so a second call would
    // wrap it in another one.
    if (s.held) return;
    s.held = std::make_shared<HeldErrorSink>(s.sinks.front());
    use_sink(s, s.held);
}

void release_errors(bool reported)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.held) s.held->release(reported);
}

}  // namespace Tarvel::Log
