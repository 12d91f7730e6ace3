/*
 * Measures FFT plans into an FFTW wisdom file ahead of time, and lets a job plan from that file.
 * run_wisdom parses the command line into a WisdomOptions, from which measure makes the plans for
 * each shape and thread count and writes them out. In a job, the path that load_job_wisdom returns
 * is handed to report_job_plans after the plans are made; an empty path silences the report. The
 * command in that report has the form parse_shape reads, so it can be pasted back in.
 */
#include "FftWisdom.h"

#include "Tarvel/Apps/Options.h"

#include "Tarvel/DftWisdom.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/FFTBestLength.h"
#include "Tarvel/Logging.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <omp.h>

#include <filesystem>
#include <iostream>
#include <limits>
#include <set>
#include <tuple>

namespace fs = std::filesystem;

namespace Tarvel::App {

namespace {

// The command-line parser writes into these members by reference. run_wisdom fills threads and
// output before parsing, and those values stand when the option is absent.
struct WisdomOptions {
    std::vector<std::string> shapes;
    std::vector<int> threads;
    std::string output;
};

// A window length from the command line, rounded up to the window ladder as
// the convolution rounds its windows.
int window_length(const std::string& text, const std::string& shape)
{
    // The text is only one half of the shape, so the error quotes the whole option as well: in
    // 1280xabc it is "abc" that is refused.
    const auto n = whole_number(text, 1, std::numeric_limits<int>::max());
    if (!n) {
        TARVEL_THROW(ValueError() << errmsg{"--shape " + shape +
                                            ": must be WIRESxTICKS, two whole numbers from 1, got \"" + text + "\""});
    }
    return int(fft_window_length(std::size_t(*n)));
}

std::pair<int, int> parse_shape(const std::string& text)
{
    // Splits at the first x only: 1280x6144 gives 1280 and 6144, while 1x2x3 hands "2x3" to
    // window_length as a single text.
    const auto x = text.find('x');
    if (x == std::string::npos) {
        TARVEL_THROW(ValueError() << errmsg{"--shape " + text + ": must be WIRESxTICKS, e.g. 1280x6144"});
    }
    return {window_length(text.substr(0, x), text), window_length(text.substr(x + 1), text)};
}

std::string shape_text(int nrows, int ncols) { return std::to_string(nrows) + "x" + std::to_string(ncols); }

// The order matters: the old wisdom is read before measuring, and the file is written once, after
// the last shape. An exception on the way therefore leaves the write undone.
void measure(const WisdomOptions& opts)
{
    const auto log = Log::logger("tarvel");
    if (opts.output.empty()) {
        TARVEL_THROW(ValueError() << errmsg{"no wisdom file: the response cache is off "
                                            "(TARVEL_RESPONSE_CACHE=off or TARVEL_FFT_WISDOM=off); give -o FILE"});
    }
    // What the file holds already is kept: those shapes are not measured again.
    if (fs::exists(opts.output) && !use_dft_wisdom(opts.output)) {
        // Stops before the final write could put new wisdom in place of a file that was not
        // understood. A file that does not exist yet is no error.
        TARVEL_THROW(IOError() << errmsg{"the wisdom file " + opts.output +
                                         " cannot be read as FFTW wisdom; remove it to start anew"});
    }
    // Holds the shapes after rounding, so two --shape values that round up to the same window are
    // measured once.
    std::set<std::pair<int, int>> shapes;
    for (const auto& text : opts.shapes) shapes.insert(parse_shape(text));
    for (const auto& [nrows, ncols] : shapes) {
        for (const int nthreads : opts.threads) {
            log->info("measuring the plans of {} for {} thread(s)", shape_text(nrows, ncols), nthreads);
            measure_dft_plans(nrows, ncols, nthreads);
        }
    }
    write_dft_wisdom(opts.output);
    log->info("wisdom written to {}", opts.output);
}

}  // namespace

// Returns 0 on success, 1 when measuring fails, and the parser's own code when the arguments end
// the run early.
int run_wisdom(const std::vector<std::string>& args)
{
    WisdomOptions opts;
    opts.output = dft_wisdom_file();
    opts.threads = {1, omp_get_max_threads()};
    CLI::App app{"Measure the FFT plans of the convolution's windows into the FFTW wisdom file that jobs "
                 "read (default: " + (opts.output.empty() ? std::string("none, the response cache is off") : opts.output) +
                 ").",
                 "tarvel wisdom"};
    app.footer("A job logs the window shapes its wisdom file lacked, in the form --shape takes.\n"
               "Shapes the file holds already are kept as they are; remove the file to measure anew.");
    app.add_option("-s,--shape", opts.shapes,
                   "window WIRESxTICKS, each rounded up to the window ladder (repeat or comma-separate)")
        ->required()
        ->delimiter(',');
    // Values given here replace the default pair instead of adding to it, so 1 has to be named
    // again if it is wanted.
    app.add_option("-t,--threads", opts.threads,
                   "thread counts to plan for: 1 and the job's -t (default: 1 and " +
                       std::to_string(omp_get_max_threads()) + ")")
        ->delimiter(',')
        ->check(CLI::Range(1, std::numeric_limits<int>::max()));
    app.add_option("-o,--output", opts.output, "the wisdom file to write");
    // CLI11 takes a vector of arguments last first: -o FILE has to go in as FILE, -o.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    }
    catch (const CLI::ParseError& err) {
        // --help also arrives here as a ParseError; exit prints the text and gives 0 for it.
        return app.exit(err);
    }
    try {
        measure(opts);
        return 0;
    }
    catch (const Exception& err) {
        std::cerr << "tarvel wisdom: error: " << message(err) << std::endl;
    }
    catch (const std::exception& err) {
        std::cerr << "tarvel wisdom: error: " << err.what() << std::endl;
    }
    return 1;
}

std::string load_job_wisdom()
{
    const auto log = Log::logger("tarvel");
    const std::string path = dft_wisdom_file();
    std::error_code ec;
    // With the error_code overload a file system failure does not throw: the path counts as having
    // no file and the job goes on.
    if (path.empty() || !fs::is_regular_file(path, ec)) {
        log->info("FFT plans estimated: no wisdom file{}", path.empty() ? "" : " at " + path);
        return "";
    }
    if (!use_dft_wisdom(path)) {
        log->warn("the FFT wisdom file {} cannot be read as wisdom; plans are estimated", path);
        return "";
    }
    log->info("FFT plans from the wisdom file {}", path);
    return path;
}

void report_job_plans(const std::string& path)
{
    if (path.empty()) return;
    const DftPlanCounts counts = dft_plan_counts();
    std::set<std::pair<int, int>> shapes;
    std::set<int> threads;
    // Plans that share a shape or a thread count collapse here, so the suggested command names
    // each value once.
    for (const auto& s : counts.estimated) {
        shapes.insert({s.nrows, s.ncols});
        threads.insert(s.nthreads);
    }
    const auto log = Log::logger("tarvel");
    if (shapes.empty()) {
        log->info("{} FFT plans from the wisdom file {}", counts.from_wisdom, path);
        return;
    }
    std::vector<std::string> shape_list;
    for (const auto& [nrows, ncols] : shapes) shape_list.push_back(shape_text(nrows, ncols));
    // The counts are of plans, not shapes. The command covers every pairing of the two lists:
    // 1280x6144 lacking at 1 thread and 2560x6144 at 8 give both shapes with --threads 1,8, which
    // is four measurements.
    log->info("{} FFT plans from the wisdom file {}, {} estimated for want of it; to add them: "
              "tarvel wisdom --shape {} --threads {}",
              counts.from_wisdom, path, counts.estimated.size(), fmt::join(shape_list, ","),
              fmt::join(threads, ","));
}

}  // namespace Tarvel::App
