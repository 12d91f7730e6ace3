// The app's main flow: options, job file, output folder, plugins, then the job.
#include "Tarvel/Apps/App.h"

#include "FftWisdom.h"
#include "InstallLayout.h"
#include "WireDump.h"
#include "Tarvel/Apps/JobFile.h"
#include "Tarvel/Apps/JobRunner.h"
#include "Tarvel/Apps/Options.h"
#include "Tarvel/Apps/Version.h"

#include "Tarvel/Array.h"
#include "Tarvel/Diagnostics.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/PluginManager.h"
#include "Tarvel/StreamRedirect.h"

#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>

namespace fs = std::filesystem;

namespace Tarvel::App {

namespace {

// The job's error, once: the error lines the components logged on the way to
// it, held back until now, are dropped.
void report(const std::string& text)
{
    const auto end = text.find_last_not_of(" \n");
    Log::release_errors(true);
    std::cerr << "tarvel: error: " << text.substr(0, end == std::string::npos ? 0 : end + 1) << std::endl;
}

bool wants_debug(const Options& opts)
{
    return std::any_of(opts.log_levels.begin(), opts.log_levels.end(), [](const auto& item) {
        const bool ours = item.first.empty() || item.first == "tarvel";
        return ours && (item.second == "debug" || item.second == "trace");
    });
}

// A failure of what an option asked for names the option.
template <class Action>
void for_option(const std::string& option, Action&& action)
{
    try {
        action();
    }
    catch (Exception& err) {
        err << errmsg{option + ": " + message(err)};
        throw;
    }
}

void apply_logging(const Options& opts)
{
    if (!opts.log_sink.empty()) for_option("-l", [&] { Log::set_sink(opts.log_sink); });
    // Not structured bindings: C++17 lets no lambda capture them.
    for (const auto& item : opts.log_levels) {
        const std::string& name = item.first;
        const std::string& level = item.second;
        for_option("-L " + (name.empty() ? level : name + ":" + level), [&] { Log::set_level(level, name); });
    }
}

// Checked before any work, so a job never fails at its end for want of a place to write.
void prepare_output(const std::string& dir)
{
    auto fail = [&](const std::string& why) {
        TARVEL_THROW(IOError() << errmsg{"output folder \"" + dir + "\" cannot be written: " + why});
    };
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) fail(ec.message());
    if (!fs::is_directory(dir)) fail("not a folder");
    std::string probe = (fs::path(dir) / ".tarvel-write-test-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) fail(std::strerror(errno));
    ::close(fd);
    fs::remove(probe, ec);
}

// Kokkos 3's OpenMP back end keeps its threads' data in a fixed array of 512
// slots and writes past it when started with more threads.
constexpr int kokkos_openmp_max_threads = 512;

// The thread count the job would start Kokkos with, refused above what the
// Kokkos OpenMP back end and the OpenMP runtime (OMP_THREAD_LIMIT) can run.
int check_threads(int requested)
{
    std::string what = "-t " + std::to_string(requested);
    int threads = requested;
    if (threads <= 0) {
        const char* kokkos = std::getenv("KOKKOS_NUM_THREADS");
        if (kokkos) {
            what = std::string("KOKKOS_NUM_THREADS=") + kokkos;
            // Above the back end's limit is refused below, saying why.
            const auto n = whole_number(kokkos, 1, std::numeric_limits<int>::max());
            if (!n) {
                TARVEL_THROW(ValueError() << errmsg{what + ": must be a whole number from 1 to " +
                                                    std::to_string(kokkos_openmp_max_threads)});
            }
            threads = int(*n);
        }
        else {
            threads = omp_get_max_threads();
            what = std::getenv("OMP_NUM_THREADS")
                       ? "OMP_NUM_THREADS=" + std::to_string(threads)
                       : "the default of " + std::to_string(threads) + " threads (one per core)";
        }
    }
    const int omp_limit = omp_get_thread_limit();
    if (threads > kokkos_openmp_max_threads) {
        TARVEL_THROW(ValueError() << errmsg{what + " is above the thread limit " +
                                            std::to_string(kokkos_openmp_max_threads) +
                                            " (the most threads the Kokkos OpenMP back end can run)"});
    }
    if (threads > omp_limit) {
        TARVEL_THROW(ValueError() << errmsg{what + " is above the thread limit " + std::to_string(omp_limit) +
                                            " (OMP_THREAD_LIMIT)"});
    }
    return threads;
}

// What the output files record besides the job: how it was run. A job has no
// key "run", so the two never collide.
Configuration run_record(const std::vector<std::string>& args, const Options& opts, const JobDescription& desc,
                         int threads, const std::string& fft_wisdom)
{
    Configuration run;
    run["command_line"] = Configuration(Json::arrayValue);
    run["command_line"].append("tarvel");
    for (const auto& arg : args) run["command_line"].append(arg);
    run["threads"] = threads;
    run["seed"] = Json::UInt64(desc.seed);
    run["events"]["first"] = Json::Int64(opts.skip);
    run["events"]["max"] = opts.max_events < 0 ? Configuration() : Configuration(Json::Int64(opts.max_events));
    run["version"] = version();
    run["fft_wisdom"] = fft_wisdom.empty() ? Configuration() : Configuration(fft_wisdom);
    return run;
}

// Read by Kokkos when the first component brings it up. The OpenMP runtime
// read its environment when it was loaded, so it is told directly as well.
void use_threads(int nthreads)
{
    const std::string n = std::to_string(nthreads);
    ::setenv("OMP_NUM_THREADS", n.c_str(), 1);
    ::setenv("KOKKOS_NUM_THREADS", n.c_str(), 1);
    omp_set_num_threads(nthreads);
    Array::set_dft_threads(nthreads);
}

void add_missing(std::vector<std::string>& list, const std::vector<std::string>& more)
{
    for (const auto& item : more) {
        if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
    }
}

// The job as it would run, every component's settings resolved, on standard
// output; the components are made for their defaults but not configured. It
// is a job that runs the same: its sink files stay relative to its "output",
// its input files are absolute, and the sink's metadata, which records the
// run, is left to the run.
void dump_config(const JobDescription& desc, const Configuration& resolved, const Options& opts)
{
    if (opts.threads > 0) use_threads(opts.threads);
    for (const auto& plugin : desc.plugins) PluginManager::instance().add(plugin);
    JobRunner runner(desc, RunSettings{"", -1, 0, Configuration(), job_file_folder(opts.job_file)});
    Configuration dump = resolved;
    {
        // What the components print when made would mix with the dump.
        StreamRedirect quiet(STDOUT_FILENO, "/dev/null");
        runner.create_components();
        dump["components"] = runner.resolved_components();
        runner.finalize();
    }
    std::cout << to_json(dump) << std::endl;
}

// The job's anodes configured, without the rest of the job or any output folder.
void dump_anode_wires(const JobDescription& desc, const Options& opts)
{
    for_option("--dump-wires", [&] { require_writable_file_name(opts.dump_wires); });
    if (opts.threads > 0) use_threads(opts.threads);
    for (const auto& plugin : desc.plugins) PluginManager::instance().add(plugin);
    JobRunner runner(desc, RunSettings{desc.output, -1, 0, Configuration(), job_file_folder(opts.job_file)});
    {
        // What the components print would mix with the app's own output.
        StreamRedirect quiet(STDOUT_FILENO, "/dev/null");
        runner.create_components();
        dump_wires(runner, opts.dump_wires);
        runner.finalize();
    }
    Log::logger("tarvel")->info("wire geometry written to {}", opts.dump_wires);
}

void run_job(const std::vector<std::string>& args, const Options& opts)
{
    const auto log = Log::logger("tarvel");
    const Configuration job = load_job_file(opts.job_file, opts.ext_vars, opts.library_paths);
    JobDescription desc = parse_job(job);
    add_missing(desc.plugins, opts.plugins);
    if (!opts.output.empty()) desc.output = opts.output;
    if (desc.output.empty()) desc.output = ".";
    const Configuration resolved = resolved_job(job, desc);
    const int threads = check_threads(opts.threads);
    if (opts.dump_config) {
        dump_config(desc, resolved, opts);
        return;
    }
    if (!opts.dump_wires.empty()) {
        dump_anode_wires(desc, opts);
        return;
    }

    prepare_output(desc.output);
    if (opts.threads > 0) use_threads(opts.threads);
    std::optional<StreamRedirect> redirect;
    if (opts.diagnostics == "none") {
        // What components still print (the runtime's own lines) is discarded.
        Diagnostics::set_enabled(false);
        redirect.emplace(STDOUT_FILENO, "/dev/null");
        log->info("diagnostic output of the components is off");
    }
    else if (!opts.keep_stdout) {
        const std::string path = opts.diagnostics.empty()
                                     ? (fs::path(desc.output) / "diagnostics.log").string()
                                     : opts.diagnostics;
        for_option(opts.diagnostics.empty() ? "diagnostic output" : "--diagnostics",
                   [&] { redirect.emplace(STDOUT_FILENO, path); });
        log->info("diagnostic output of the components goes to {}", path);
    }
    for (const auto& plugin : desc.plugins) PluginManager::instance().add(plugin);

    const std::string fft_wisdom = load_job_wisdom();
    // A failed job is not finalised: that would complete output files of a run that did not.
    Configuration metadata = resolved;
    metadata["run"] = run_record(args, opts, desc, threads, fft_wisdom);
    JobRunner runner(desc,
                     RunSettings{desc.output, opts.max_events, opts.skip, metadata, job_file_folder(opts.job_file)});
    runner.create_components();
    runner.configure_components();
    const long events = runner.run();
    runner.finalize();
    report_job_plans(fft_wisdom);
    log->info("{} events done, output in {}", events, desc.output);
}

}  // namespace

int run(const std::vector<std::string>& args)
{
    if (!args.empty() && args.front() == "wisdom") return run_wisdom({args.begin() + 1, args.end()});
    const ParsedOptions parsed = parse_options(args);
    if (!parsed.options) return parsed.exit_code;
    const Options& opts = *parsed.options;
    const bool debug = wants_debug(opts);
    try {
        apply_logging(opts);
        // On the terminal the app's own error line says it all; a log file, and
        // the debug level, keep every line.
        if ((opts.log_sink.empty() || opts.log_sink == "stderr") && !debug) Log::hold_errors();
        run_job(args, opts);
        Log::release_errors();
        return 0;
    }
    catch (const Exception& err) {
        const std::string msg = message(err);
        report(msg.empty() ? err.what() : msg);
        if (debug) std::cerr << err.what() << std::endl;
    }
    catch (const std::exception& err) {
        report(err.what());
    }
    catch (...) {
        report("unknown failure (an exception of no standard type)");
    }
    return 1;
}

}  // namespace Tarvel::App
