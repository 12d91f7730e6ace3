/// Function nodes: one input object to one output object.
#ifndef TARVEL_IFUNCTIONNODE_H
#define TARVEL_IFUNCTIONNODE_H

#include "Tarvel/INode.h"

#include <boost/any.hpp>

#include <typeinfo>

namespace Tarvel {

class IFunctionNodeBase : public INode {
public:
    NodeCategory category() override { return functionNode; }
    int concurrency() override { return 0; }
    /// Untyped call: in holds a shared pointer to const input; out receives
    /// the output pointer when the typed call returned true.
    virtual bool operator()(const boost::any& anyin, boost::any& anyout) = 0;
};

template <typename InputType, typename OutputType>
class IFunctionNode : public IFunctionNodeBase {
public:
    using input_type = InputType;
    using output_type = OutputType;
    using input_pointer = std::shared_ptr<const InputType>;
    using output_pointer = std::shared_ptr<const OutputType>;

    virtual bool operator()(const input_pointer& in, output_pointer& out) = 0;

    bool operator()(const boost::any& anyin, boost::any& anyout) override
    {
        const input_pointer& in = boost::any_cast<const input_pointer&>(anyin);
        output_pointer out;
        const bool ok = (*this)(in, out);
        if (ok) anyout = out;
        return ok;
    }

    std::vector<std::string> input_types() override { return {typeid(input_type).name()}; }
    std::vector<std::string> output_types() override { return {typeid(output_type).name()}; }
};

}  // namespace Tarvel

#endif
