/// Source nodes: produce one object per call; an empty pointer ends the stream.
#ifndef TARVEL_ISOURCENODE_H
#define TARVEL_ISOURCENODE_H

#include "Tarvel/INode.h"

#include <boost/any.hpp>

#include <typeinfo>

namespace Tarvel {

class ISourceNodeBase : public INode {
public:
    NodeCategory category() override { return sourceNode; }
    /// Untyped call; false when the source cannot produce anything more.
    virtual bool operator()(boost::any& anyout) = 0;
};

template <typename OutputType>
class ISourceNode : public ISourceNodeBase {
public:
    using output_type = OutputType;
    using output_pointer = std::shared_ptr<const OutputType>;

    virtual bool operator()(output_pointer& out) = 0;

    bool operator()(boost::any& anyout) override
    {
        output_pointer out;
        const bool ok = (*this)(out);
        if (ok) anyout = out;
        return ok;
    }
    std::vector<std::string> output_types() override { return {typeid(output_type).name()}; }
};

}  // namespace Tarvel

#endif
