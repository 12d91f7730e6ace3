/// Reading a job file: plain JSON, or Jsonnet evaluated with external
/// variables and library folders (the project's cfg/ folder always among them).
#ifndef TARVELAPPS_JOBFILE_H
#define TARVELAPPS_JOBFILE_H

#include "Tarvel/Configuration.h"

#include <string>
#include <utility>
#include <vector>

namespace Tarvel::App {

using ExtVars = std::vector<std::pair<std::string, std::string>>;

/// Folders searched by Jsonnet imports, first match wins: the given folders,
/// then those of TARVEL_CFG_PATH (colon-separated), then the project's cfg/
/// folder (installed beside the app, or the source tree's).
std::vector<std::string> library_search_path(const std::vector<std::string>& user_dirs);

/// The folder in which the relative input files a job file names are taken:
/// the file's own, like its Jsonnet imports ("" for a file in the working directory).
std::string job_file_folder(const std::string& path);

/// The job as a JSON value. Files ending in ".json" are parsed as JSON, all
/// others evaluated as Jsonnet. An unreadable file raises IOError; malformed
/// text raises ValueError carrying the file and line.
Configuration load_job_file(const std::string& path, const ExtVars& ext_vars = {},
                            const std::vector<std::string>& library_dirs = {});

/// The job from Jsonnet text (JSON is Jsonnet too); `name` stands for the file
/// in messages and in relative imports, which are searched in the library folders.
Configuration evaluate_job_text(const std::string& text, const std::string& name, const ExtVars& ext_vars = {},
                                const std::vector<std::string>& library_dirs = {});

}  // namespace Tarvel::App

#endif
