// Merging the frame files of shards of one job (each run with its own --skip
// and -n) into one file, as if one process had run all their events.
#ifndef TARVELAPPS_FRAMEMERGE_H
#define TARVELAPPS_FRAMEMERGE_H

#include <string>
#include <vector>

namespace Tarvel::App {

/// What a merge did.
struct MergeSummary {
    long events = 0;
    long first = 0, last = -1;  ///< the event numbers merged
};

/// Write the arrays of every input into output, in event order. An array
/// named "<name>_<N>" belongs to event N; every other one is per file and
/// must be the same in each input (the "metadata" aside). Refused with
/// ValueError, before anything is written: an input without metadata, inputs
/// whose metadata differ other than in what is particular to a shard (the
/// output folder, the command line, the event range, and the thread count
/// unless the job fluctuates with the fixed deviates, whose values depend on
/// it), an event in two inputs,
/// and events missing between the first and the last (listed). The output is
/// written under "<output>.partial" and renamed when complete; its metadata
/// is the first input's with the merged event range and, under
/// "run"."shards", each input's file, command line, event range and thread
/// count ("run"."threads" is kept only when all inputs share it).
MergeSummary merge_frame_files(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace Tarvel::App

#endif
