// tarvel: run a detector-signal simulation job file.
#include "Tarvel/Apps/App.h"

#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Idle OpenMP threads spinning between a job's many parallel regions take
    // cores from its serial parts and from other processes; unless the user
    // chose a wait policy, the app runs with a passive one. The OpenMP runtime
    // reads the policy when the process starts, so the app starts itself once
    // more with it set (execv returns only if that fails: then run as is).
    // Not when threads are bound: the runtime has bound this thread to one
    // place already, and the new image would inherit that single core.
    const bool bound = std::getenv("OMP_PROC_BIND") || std::getenv("OMP_PLACES");
    if (!bound && !std::getenv("OMP_WAIT_POLICY") &&
        ::setenv("OMP_WAIT_POLICY", "passive", 1) == 0) {
        ::execv("/proc/self/exe", argv);
    }
    return Tarvel::App::run(std::vector<std::string>(argv + 1, argv + argc));
}
