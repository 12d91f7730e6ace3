// What the app does with a job value once it is read, for the job targets.
#ifndef TARVEL_FUZZ_JOBCHECK_H
#define TARVEL_FUZZ_JOBCHECK_H

#include "Tarvel/Apps/JobDescription.h"

namespace tarvel_fuzz {

/// Check the job with parse_job and resolve it as --dump-config prints it.
inline void check_job(const Tarvel::Configuration& job)
{
    const Tarvel::App::JobDescription desc = Tarvel::App::parse_job(job);
    Tarvel::to_json(Tarvel::App::resolved_job(job, desc));
}

}  // namespace tarvel_fuzz

#endif
