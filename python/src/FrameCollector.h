/// A frame sink keeping each frame as a dense channels x ticks array until the
/// caller in the same process takes them: what the Python module puts in place
/// of a job's file sink.
///
/// Configuration ("FrameCollector"), as the dense arrays of "NpzFrameSink":
///   "anode"   "type:name" of an IAnodePlane, optional (default ""): when given,
///             every frame covers all its channels; otherwise the channels of
///             the frame's traces.
///   "nticks"  ticks per frame, >= 0, default 0: up to the last sample of the
///             frame's traces.
#ifndef TARVELPYTHON_FRAMECOLLECTOR_H
#define TARVELPYTHON_FRAMECOLLECTOR_H

#include "Tarvel/Gen/DenseFrame.h"
#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/IFrameSink.h"

#include <string>
#include <vector>

namespace Tarvel {

class FrameCollector : public IFrameSink, public IConfigurable {
public:
    struct Frame {
        int ident = 0;
        double time = 0;  ///< of the frame's first tick, ns
        double tick = 0;  ///< ns
        DenseFrame dense;
    };

    Configuration default_configuration() const override;
    void configure(const Configuration& cfg) override;

    /// Keep one frame; an empty pointer (end of stream) is taken and ignored.
    bool operator()(const input_pointer& frame) override;

    /// The frames kept since the last call, in arrival order.
    std::vector<Frame> take();

private:
    std::string m_anode_tn;
    int m_nticks = 0;
    IAnodePlane::pointer m_anode;
    std::vector<Frame> m_frames;
};

}  // namespace Tarvel

#endif
