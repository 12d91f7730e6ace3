// tarvel-merge OUT IN...: the frame files of a job's shards merged into one
// (run as "tarvel merge").
#include "FrameMerge.h"

#include "Tarvel/Exceptions.h"

#include <cstring>
#include <iostream>

namespace {

// Printed to standard output when asked for, to standard error on bad usage.
const char* const usage =
    "usage: tarvel merge OUT.npz IN.npz...\n"
    "Merges the frame files of shards of one job (runs with --skip and -n) into OUT,\n"
    "checking that they come from the same job and hold every event once.\n";

}  // namespace

// Exit codes: 0 for a merge or help, 1 for a failed merge, 2 for bad usage.
int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << usage;
        return 0;
    }
    // Needs the output and at least one input; a single input is accepted.
    if (argc < 3) {
        std::cerr << usage;
        return 2;
    }
    try {
        // For "OUT A B", argc is 4 and the inputs are argv[2] and argv[3].
        const std::vector<std::string> inputs(argv + 2, argv + argc);
        const auto s = Tarvel::App::merge_frame_files(argv[1], inputs);
        // An unfinished input only warns: the merge is complete by now and the exit code stays 0.
        for (const auto& [file, bytes] : s.unfinished) {
            std::cerr << "tarvel merge: warning: '" << file << "' ends in " << bytes
                      << " bytes of an event its job was killed while writing; the events before it are merged"
                      << std::endl;
        }
        std::cerr << "tarvel merge: " << s.events << " events (" << s.first << " to " << s.last << ") from "
                  << inputs.size() << " files into " << argv[1] << std::endl;
        return 0;
    }
    catch (const Tarvel::Exception& err) {
        // The short message is preferred; what() stands in when it is empty.
        const std::string msg = Tarvel::message(err);
        std::cerr << "tarvel merge: error: " << (msg.empty() ? err.what() : msg) << std::endl;
    }
    catch (const std::exception& err) {
        std::cerr << "tarvel merge: error: " << err.what() << std::endl;
    }
    return 1;
}
