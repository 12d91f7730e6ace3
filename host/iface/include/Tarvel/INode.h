/// Nodes of the host's data-flow graph.
#ifndef TARVEL_INODE_H
#define TARVEL_INODE_H

#include "Tarvel/Interface.h"

#include <string>
#include <vector>

namespace Tarvel {

enum NodeCategory {
    unknown = 0,
    sourceNode = 1,
    sinkNode = 2,
    functionNode = 3,
};

class INode : public IComponent<INode> {
public:
    virtual ~INode();
    virtual NodeCategory category() = 0;
    /// How many calls may run at once; 0 means as many as wanted.
    virtual int concurrency() { return 1; }
    /// Run-time type name of the node's interface.
    virtual std::string signature() = 0;
    virtual std::vector<std::string> input_types() { return {}; }
    virtual std::vector<std::string> output_types() { return {}; }
    virtual void reset() {}
};

}  // namespace Tarvel

#endif
