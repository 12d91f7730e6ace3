/// Command-line options of the tarvel app.
#ifndef TARVELAPPS_OPTIONS_H
#define TARVELAPPS_OPTIONS_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tarvel::App {

struct Options {
    /// -c: the job file (JSON, or Jsonnet for any other extension).
    std::string job_file;
    /// -V name=value: Jsonnet external variables.
    std::vector<std::pair<std::string, std::string>> ext_vars;
    /// -J: folders searched by Jsonnet imports.
    std::vector<std::string> library_paths;
    /// -p: plugins to load beyond those the job names.
    std::vector<std::string> plugins;
    /// -L: (logger, level) in the order given; an empty logger means all.
    std::vector<std::pair<std::string, std::string>> log_levels;
    /// -l: where log lines go ("stderr", "stdout" or a file); empty keeps the default.
    std::string log_sink;
    /// -n: events to run; negative means until the source ends.
    long max_events = -1;
    /// --skip: events pulled from the source and discarded first.
    long skip = 0;
    /// -t: threads of the parallel execution space; 0 keeps the environment's.
    int threads = 0;
    /// -o: the output folder; empty means the job's.
    std::string output;
    /// --dump-config: print the resolved job and stop.
    bool dump_config = false;
    /// --dump-wires: the wire geometry file to write of the job's anodes, then stop.
    std::string dump_wires;
    /// --stdout: leave the components' standard output on the terminal.
    bool keep_stdout = false;
    /// --diagnostics: the file the components' diagnostic text goes to, or
    /// "none" to have none made; empty means <output>/diagnostics.log.
    std::string diagnostics;
};

/// The outcome of parsing: the options, or the exit code when parsing ended
/// the run (help shown: 0; bad usage: non-zero, the message already printed).
struct ParsedOptions {
    std::optional<Options> options;
    int exit_code = 0;
};

/// The whole number text spells out in decimal, when it is one from low to
/// high; else nothing (no clamping to the bounds, no trailing text).
std::optional<long long> whole_number(const std::string& text, long long low, long long high);

/// Parse the arguments (without the program name).
ParsedOptions parse_options(const std::vector<std::string>& args);

}  // namespace Tarvel::App

#endif
