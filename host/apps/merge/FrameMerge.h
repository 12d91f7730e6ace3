// Merging the frame files of shards of one job (each run with its own --skip
// and -n) into one file, as if one process had run all their events.
#ifndef TARVELAPPS_FRAMEMERGE_H
#define TARVELAPPS_FRAMEMERGE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Tarvel::App {

/// What a merge did.
struct MergeSummary {
    long events = 0;
    long first = 0, last = -1;  ///< the event numbers merged
    /// Inputs ending in an event their job was killed while writing, with the
    /// bytes of it passed over; the events before it are merged.
    std::vector<std::pair<std::string, std::uint64_t>> unfinished;
};

/// Write the arrays of every input into output, in event order. An array
/// named "<name>_<N>", N any int as the frame sink writes it ("frame_-5",
/// "zs_value_1000000000"), belongs to event N; every other one is per file and
/// must be the same in each input (the "metadata" aside). Refused with
/// ValueError or IOError, before anything is written: an output that is a
/// folder or another file that is not a regular one, or whose folder does not
/// exist; an input that is missing, not a regular file (a FIFO, a device:
/// refused by stat, before opening) or the output itself (the same file by
/// device and inode, under any name); an input without metadata, inputs
/// whose metadata differ other than in what is particular to a shard (the
/// output folder, the command line, the event range, and the thread count
/// unless the job fluctuates with the fixed deviates, whose values depend on
/// it), an event in two inputs,
/// and events missing between the first and the last (listed). The output is
/// written under a fresh name beside it, "<output>.merging-XXXXXX" (created
/// exclusively, so no other file is ever truncated), renamed over the output
/// when complete and removed when the merge fails; its metadata
/// is the first input's with the merged event range and, under
/// "run"."shards", each input's file, command line, event range and thread
/// count ("run"."threads" is kept only when all inputs share it).
MergeSummary merge_frame_files(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace Tarvel::App

#endif
