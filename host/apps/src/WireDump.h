// --dump-wires: the wire geometry file of a job's anodes.
#ifndef TARVELAPPS_WIREDUMP_H
#define TARVELAPPS_WIREDUMP_H

#include "Tarvel/Apps/JobRunner.h"

#include <string>

namespace Tarvel::App {

/// IOError unless a file can be made at path: its folder exists and it is no folder.
void require_writable_file_name(const std::string& path);

/// Configure the anodes (IAnodePlane components) of the job, whose components
/// the runner has made, and nothing else, then write their wire file through
/// the loaded plugin that exports the writer. ValueError when the job has no anode.
void dump_wires(const JobRunner& runner, const std::string& path);

}  // namespace Tarvel::App

#endif
