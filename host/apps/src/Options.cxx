// Command-line parsing of the tarvel app.
#include "Tarvel/Apps/Options.h"

#include "Tarvel/Apps/Version.h"

#include "Tarvel/String.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <limits>

namespace Tarvel::App {

namespace {

// Turns the command-line arguments into an Options value or an exit code. CLI11 fills the plain
// fields and runs the validators while parsing; the name=value and logger:level texts are
// collected as strings and split only after the parse has succeeded. The caller has to look at the
// optional first: when it is empty, the program should end with the code beside it.
std::string check_name_value(const std::string& text)
{
    const auto eq = text.find('=');
    // An empty name is refused, but an empty value as in "name=" passes. To CLI11 an empty return
    // string means that the text is accepted.
    if (eq == std::string::npos || eq == 0) return "must be name=value, got: " + text;
    return "";
}

// CLI11's own number checks clamp what overflows the type and state bounds
// of 309 digits: these say the plain ones.
CLI::Validator whole_number_from(long long low, long long high)
{
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            // The bounds are captured by value because the validator is called during the parse,
            // long after this function has returned.
            if (whole_number(text, low, high)) return "";
            return "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                   ", got " + text;
        },
        "INT");
}

}  // namespace

std::optional<long long> whole_number(const std::string& text, long long low, long long high)
{
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text has to be used up, so "12abc" is refused, and so are an empty text, a leading
    // space or a plus sign, which std::from_chars does not take. A number too large for long long
    // comes back as an error and is not clamped.
    if (error != std::errc() || stop != end || value < low || value > high) return std::nullopt;
    return value;
}

ParsedOptions parse_options(const std::vector<std::string>& args)
{
    Options opts;
    std::vector<std::string> ext_vars, log_levels;

    CLI::App app{"Run a detector-signal simulation job.", "tarvel"};
    app.footer("Relative input files a job names (depos, responses, noise spectra) are taken in the job\n"
               "file's folder, like its imports; relative sink files in the output folder.\n\n"
               "tarvel merge OUT.npz IN.npz...\n"
               "  merge the frame files of shards of one job (see tarvel merge --help)\n"
               "tarvel wisdom --shape WIRESxTICKS...\n"
               "  measure FFT plans into the wisdom file jobs read (see tarvel wisdom --help)");
    app.set_version_flag("--version", version());
    app.add_option("-c,--config", opts.job_file, "job file (JSON, or Jsonnet for any other extension)")
        ->required();
    app.add_option("-V,--ext-str", ext_vars, "Jsonnet external variable name=value (std.extVar)")
        ->check(check_name_value, "name=value");
    app.add_option("-J,--jpath", opts.library_paths, "folder searched by Jsonnet imports");
    app.add_option("-p,--plugin", opts.plugins, "plugin to load beyond those the job names");
    app.add_option("-L,--log-level", log_levels, "log level, for all loggers or as logger:level");
    app.add_option("-l,--log-sink", opts.log_sink, "where log lines go: stderr, stdout or a file");
    constexpr long most_events = std::numeric_limits<long>::max();
    app.add_option("-n,--events", opts.max_events, "maximum number of events to run")
        ->check(whole_number_from(0, most_events));
    app.add_option("--skip", opts.skip, "events to read from the source and discard first")
        ->check(whole_number_from(0, most_events));
    app.add_option("-t,--threads", opts.threads, "threads of the parallel execution space")
        ->check(whole_number_from(1, std::numeric_limits<int>::max()));
    app.add_option("-o,--output", opts.output, "output folder (default: the job's \"output\", else .)");
    auto* dump_config = app.add_flag("--dump-config", opts.dump_config, "print the resolved job configuration and exit");
    app.add_option("--dump-wires", opts.dump_wires,
                   "write the wire geometry of the job's anodes to this file (gzip for .gz) and exit")
        ->excludes(dump_config);
    auto* keep = app.add_flag("--stdout", opts.keep_stdout,
                              "keep the components' diagnostic output on standard output");
    app.add_option("--diagnostics", opts.diagnostics,
                   "file for the components' diagnostic output (default: <output>/diagnostics.log), "
                   "or none to skip making it")
        ->excludes(keep);

    // CLI11 takes a vector of arguments in reverse order.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    }
    catch (const CLI::ParseError& err) {
        // CLI11 also reports --help and --version by throwing; exit() prints the fitting text and
        // gives 0 for these and another code for real errors.
        return {std::nullopt, app.exit(err)};
    }

    for (const auto& item : ext_vars) {
        // The check during the parse guarantees an equals sign. Only the first one splits, so
        // "cut=a=b" gives the name "cut" and the value "a=b".
        const auto eq = item.find('=');
        opts.ext_vars.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    for (const auto& item : log_levels) {
        auto [first, second] = String::parse_pair(item, ":");
        // A text without a logger, such as "debug", holds the level in its first part; it is
        // stored under the empty logger name, for all loggers.
        if (second.empty()) opts.log_levels.emplace_back("", first);
        else opts.log_levels.emplace_back(first, second);
    }
    return {std::move(opts), 0};
}

}  // namespace Tarvel::App
