/// The fan-in of pipeline branches: the frames the branches made of one event
/// merged into the one frame the pipeline goes on with.
#ifndef TARVELAPPS_FRAMEFANIN_H
#define TARVELAPPS_FRAMEFANIN_H

#include "Tarvel/IFrame.h"

#include <string>
#include <vector>

namespace Tarvel::App {

struct BranchFrame {
    std::string branch;  ///< the branch as messages name it
    IFrame::pointer frame;
};

/// One frame of the branches' frames, taken in branch order:
/// - ident, time and tick: the branches' common ones;
/// - traces: every branch's traces, in branch order;
/// - masks: per label, the union of the branches' channels (a label marks
///   what was done to a frame, as the Digitizer's marks ADC counts, so every
///   branch carries it or none does);
/// - baselines: the union of the branches' channels, every branch carrying
///   them or none;
/// - truth: the branches' deposits concatenated in channel then tick order
///   (a stable sort, so one channel's deposits keep their order), every
///   branch carrying it or none.
/// Refused with ValueError naming the branches and the values: idents, times
/// or ticks that differ, a channel with traces (or baselines, or in one mask
/// label) in two branches, a mask label, baselines or truth that some
/// branches carry and others do not, and an empty frame.
IFrame::pointer fan_in(const std::vector<BranchFrame>& frames);

}  // namespace Tarvel::App

#endif
