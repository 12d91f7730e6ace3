/// Consumes frames (for example writing them to a file).
#ifndef TARVEL_IFRAMESINK_H
#define TARVEL_IFRAMESINK_H

#include "Tarvel/IFrame.h"
#include "Tarvel/ISinkNode.h"

namespace Tarvel {

class IFrameSink : public ISinkNode<IFrame> {
public:
    using pointer = std::shared_ptr<IFrameSink>;
    std::string signature() override { return typeid(IFrameSink).name(); }
};

}  // namespace Tarvel

#endif
