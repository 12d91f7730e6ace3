/// Named loggers. Levels come from the environment variable TARVEL_LOG_LEVEL
/// ("debug", "info", "warn", ...; or "name:level,name2:level") and from set_level.
#ifndef TARVEL_LOGGING_H
#define TARVEL_LOGGING_H

#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace Tarvel {

using logptr_t = std::shared_ptr<spdlog::logger>;

namespace Log {

/// The logger of this name, made on first use with the current sinks and level.
logptr_t logger(const std::string& name);

/// The names of the loggers the host and its components write to, and of any
/// other made so far, sorted.
std::vector<std::string> known_names();

/// Set the level of one logger, or of all (present and future) when name is
/// empty. An unknown level or logger name raises ValueError listing the known ones.
void set_level(const std::string& level, const std::string& name = "");

/// Send every logger to this sink: "stderr", "stdout" or a file path.
void set_sink(const std::string& sink);

/// Hold back the error-level lines of every logger until the next line of any
/// level or release_errors(), so that an error its caller reports itself is
/// shown once (a later set_sink ends the holding, writing what is held).
void hold_errors();

/// Write the error lines held back or, with `reported`, drop them: nothing was
/// logged after them, so they are the trail of the error the caller reports.
/// The lines that follow are held again.
void release_errors(bool reported = false);

}  // namespace Log
}  // namespace Tarvel

#endif
