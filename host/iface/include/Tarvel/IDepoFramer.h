/// Turns a depo set into a frame.
#ifndef TARVEL_IDEPOFRAMER_H
#define TARVEL_IDEPOFRAMER_H

#include "Tarvel/IDepoSet.h"
#include "Tarvel/IFrame.h"
#include "Tarvel/IFunctionNode.h"

namespace Tarvel {

class IDepoFramer : public IFunctionNode<IDepoSet, IFrame> {
public:
    using pointer = std::shared_ptr<IDepoFramer>;
    std::string signature() override { return typeid(IDepoFramer).name(); }
};

}  // namespace Tarvel

#endif
