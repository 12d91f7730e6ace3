// FFT wisdom in the app: `tarvel wisdom`, which measures plans into the
// wisdom file, and a job's use of that file.
#ifndef TARVELAPPS_FFTWISDOM_H
#define TARVELAPPS_FFTWISDOM_H

#include <string>
#include <vector>

namespace Tarvel::App {

/// `tarvel wisdom ARGS...` (ARGS without "wisdom"); returns the exit code.
int run_wisdom(const std::vector<std::string>& args);

/// The job's convolution plans from the user's wisdom file (dft_wisdom_file())
/// when there is one; returns its path, or "" when there is none or it cannot
/// be read as wisdom (warned about: the job goes on with estimated plans).
std::string load_job_wisdom();

/// Logs how the job's plans were made from the wisdom file `path` ("" for
/// none), naming the shapes it lacked in the form `tarvel wisdom` takes.
void report_job_plans(const std::string& path);

}  // namespace Tarvel::App

#endif
