/// A frame's traces summed into one dense channels x ticks array: the form
/// the frame files and the Python module hand frames over in.
#ifndef TARVEL_DENSEFRAME_H
#define TARVEL_DENSEFRAME_H

#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IFrame.h"
#include "Tarvel/LargeBuffer.h"

#include <string>
#include <vector>

namespace Tarvel {

struct DenseFrame {
    std::vector<int> channels;  ///< the channel of each row, increasing
    int nticks = 0;
    /// Row-major, samples[row * nticks + tick]; mapped, and faulted in side by
    /// side, as a LargeBuffer is.
    std::vector<float, LargeAllocator<float>> samples;
};

/// The frame as a dense array. Rows are the anode's channels when anode is
/// given (a trace on another channel raises ValueError, the message starting
/// with `who` and naming the anode by anode_name), else the channels of the
/// frame's traces. nticks 0 means up to the last sample of the traces; traces
/// of one channel add up, samples outside [0, nticks) are left out. A frame in
/// ADC counts (is_digitized) must have a count for every row and tick: a gap,
/// which plain padding would fill with 0 ADC, raises ValueError.
/// The frame, too, must not pass max_array_samples: raises ValueError naming
/// its channels and ticks.
DenseFrame dense_frame(const IFrame& frame, const IAnodePlane* anode, const std::string& anode_name,
                       int nticks, const std::string& who);

/// Raise ValueError at the first sample of the dense frame that is not finite,
/// "<who>: frame <frame>, channel <c>, tick <t>: <what> is <value>": a frame
/// filter checks what it hands on, so that no NaN or infinity is ever written.
void require_finite(const DenseFrame& dense, int frame, const std::string& who,
                    const std::string& what = "sample");

/// At configure: raise ValueError, starting with `who`, when the dense frames
/// of the anode's channels x nticks ("nticks") would pass max_array_samples.
/// Without an anode, or with nticks 0, the size is known only from the frames.
void require_frame_size(const IAnodePlane* anode, const std::string& anode_name, int nticks,
                        const std::string& who);

}  // namespace Tarvel

#endif
