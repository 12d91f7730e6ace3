/// Produces depo sets, one per event.
#ifndef TARVEL_IDEPOSETSOURCE_H
#define TARVEL_IDEPOSETSOURCE_H

#include "Tarvel/IDepoSet.h"
#include "Tarvel/ISourceNode.h"

namespace Tarvel {

class IDepoSetSource : public ISourceNode<IDepoSet> {
public:
    using pointer = std::shared_ptr<IDepoSetSource>;
    std::string signature() override { return typeid(IDepoSetSource).name(); }
};

}  // namespace Tarvel

#endif
