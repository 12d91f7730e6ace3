// Fuzz target: the bytes as a frame file given to `tarvel merge`, alone, and
// then beside the file merged from it. What merges must come out whole: the
// merged file holds every array of the input, byte for byte (the metadata
// aside), and a failed merge leaves nothing in the folder but its inputs.
#include "FuzzSupport.h"

#include "FrameMerge.h"
#include "Tarvel/Gen/Npz.h"

#include <cstdlib>
#include <filesystem>

using namespace Tarvel;
namespace fs = std::filesystem;

namespace {

std::size_t files_in(const std::string& dir)
{
    return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

/// Abort unless every array of the input is in the output with the same bytes.
void check_merged(const std::string& input, const std::string& output)
{
    Npz::Reader in(input), out(output);
    if (in.names() != out.names()) std::abort();
    for (const auto& name : in.names()) {
        if (name != "metadata" && in.read(name).bytes != out.read(name).bytes) std::abort();
    }
}

}  // namespace

TARVEL_FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const tarvel_fuzz::ScratchDir scratch;
    for (const auto& item : fs::directory_iterator(scratch.path())) fs::remove(item.path());
    const std::string shard = scratch.write("shard.npz", data, size);
    const std::string merged = scratch.path() + "/merged.npz";

    bool ok = false;
    tarvel_fuzz::allow_clear_errors([&] {
        App::merge_frame_files(merged, {shard});
        ok = true;
    });
    if (!ok) {
        if (files_in(scratch.path()) != 1) std::abort();
        return 0;
    }
    check_merged(shard, merged);
    // Its own output beside it: an event in both, or (without events) the same arrays again.
    tarvel_fuzz::allow_clear_errors([&] { App::merge_frame_files(scratch.path() + "/again.npz", {shard, merged}); });
    return 0;
}
