/// Common base of every component and data interface.
#ifndef TARVEL_INTERFACE_H
#define TARVEL_INTERFACE_H

#include <memory>
#include <vector>

namespace Tarvel {

class Interface {
public:
    using pointer = std::shared_ptr<Interface>;
    virtual ~Interface();
};

/// Convenience base giving an interface its pointer and vector types.
template <class Type>
class IComponent : virtual public Interface {
public:
    using pointer = std::shared_ptr<Type>;
    using vector = std::vector<pointer>;
};

/// Base of immutable data passed between nodes, shared as pointers to const.
template <class Type>
class IData {
public:
    using pointer = std::shared_ptr<const Type>;
    using vector = std::vector<pointer>;
    using shared_vector = std::shared_ptr<const vector>;
    virtual ~IData() = default;
};

}  // namespace Tarvel

#endif
