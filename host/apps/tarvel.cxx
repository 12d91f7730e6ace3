// tarvel: run a detector-signal simulation job file.
#include "Tarvel/Apps/App.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    // "tarvel merge OUT IN..." is the merge tool installed beside the app.
    if (argc > 1 && std::strcmp(argv[1], "merge") == 0) {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        const std::string merge = (self.parent_path() / "tarvel-merge").string();
        argv[1] = const_cast<char*>(merge.c_str());
        ::execv(merge.c_str(), argv + 1);
        std::fprintf(stderr, "tarvel: error: cannot run %s: %s\n", merge.c_str(), std::strerror(errno));
        return 1;
    }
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
