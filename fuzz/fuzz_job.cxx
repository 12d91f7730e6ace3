// Fuzz target: the bytes as a JSON job file, read by load_job_file (from a
// ".json" file, as the app reads one), checked by parse_job and resolved as
// --dump-config prints it. Jsonnet job files have a target of their own
// (fuzz_job_jsonnet): an evaluation costs tens of milliseconds, which would
// throttle this one a hundredfold.
#include "FuzzSupport.h"
#include "JobCheck.h"

#include "Tarvel/Apps/JobFile.h"

using namespace Tarvel;

TARVEL_FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const tarvel_fuzz::ScratchDir scratch;
    const std::string path = scratch.write("job.json", data, size);
    tarvel_fuzz::allow_clear_errors([&] { tarvel_fuzz::check_job(App::load_job_file(path)); });
    return 0;
}
