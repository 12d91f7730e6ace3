/// Components configured from a JSON value.
#ifndef TARVEL_ICONFIGURABLE_H
#define TARVEL_ICONFIGURABLE_H

#include "Tarvel/Configuration.h"
#include "Tarvel/Interface.h"

namespace Tarvel {

class IConfigurable : public IComponent<IConfigurable> {
public:
    virtual ~IConfigurable();
    /// The keys the component reads, with their current values (null: none).
    virtual Configuration default_configuration() const { return Configuration(); }
    virtual void configure(const Configuration& cfg) = 0;
};

}  // namespace Tarvel

#endif
