/// The tarvel app as a function: runs a job file as the command line asks.
#ifndef TARVELAPPS_APP_H
#define TARVELAPPS_APP_H

#include <string>
#include <vector>

namespace Tarvel::App {

/// Run the app with these arguments (without the program name); returns the
/// process exit code. Every failure is reported on standard error as a clean
/// message (the full diagnostic text too at log level debug) and gives a
/// non-zero code.
int run(const std::vector<std::string>& args);

}  // namespace Tarvel::App

#endif
