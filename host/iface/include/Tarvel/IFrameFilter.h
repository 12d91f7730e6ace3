/// Frame in, frame out.
#ifndef TARVEL_IFRAMEFILTER_H
#define TARVEL_IFRAMEFILTER_H

#include "Tarvel/IFrame.h"
#include "Tarvel/IFunctionNode.h"

namespace Tarvel {

// Fixes both ends of a function node to frames, so the inherited untyped call expects and returns
// frame pointers.
class IFrameFilter : public IFunctionNode<IFrame, IFrame> {
public:
    using pointer = std::shared_ptr<IFrameFilter>;
    std::string signature() override { return typeid(IFrameFilter).name(); }
};

}  // namespace Tarvel

#endif
