/// Depo set in, depo set out (for example drifting the depos to the anode).
#ifndef TARVEL_IDEPOSETFILTER_H
#define TARVEL_IDEPOSETFILTER_H

#include "Tarvel/IDepoSet.h"
#include "Tarvel/IFunctionNode.h"

namespace Tarvel {

class IDepoSetFilter : public IFunctionNode<IDepoSet, IDepoSet> {
public:
    using pointer = std::shared_ptr<IDepoSetFilter>;
    std::string signature() override { return typeid(IDepoSetFilter).name(); }
};

}  // namespace Tarvel

#endif
