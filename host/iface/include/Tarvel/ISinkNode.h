/// Sink nodes: consume one object per call; an empty pointer marks the end.
#ifndef TARVEL_ISINKNODE_H
#define TARVEL_ISINKNODE_H

#include "Tarvel/INode.h"

#include <boost/any.hpp>

#include <typeinfo>

namespace Tarvel {

// Lets a graph feed a sink without knowing its data type: the untyped call unwraps the boost::any,
// hands the pointer to the typed call and returns its result.
class ISinkNodeBase : public INode {
public:
    NodeCategory category() override { return sinkNode; }
    virtual bool operator()(const boost::any& anyin) = 0;
};

template <typename InputType>
class ISinkNode : public ISinkNodeBase {
public:
    using input_type = InputType;
    using input_pointer = std::shared_ptr<const InputType>;

    virtual bool operator()(const input_pointer& in) = 0;

    bool operator()(const boost::any& anyin) override
    {
        // The any must hold exactly an input_pointer; even a shared pointer to non-const InputType
        // throws boost::bad_any_cast.
        return (*this)(boost::any_cast<const input_pointer&>(anyin));
    }
    std::vector<std::string> input_types() override { return {typeid(input_type).name()}; }
};

}  // namespace Tarvel

#endif
