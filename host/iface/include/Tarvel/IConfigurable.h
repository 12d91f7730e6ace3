/// Components configured from a JSON value.
#ifndef TARVEL_ICONFIGURABLE_H
#define TARVEL_ICONFIGURABLE_H

#include "Tarvel/Configuration.h"
#include "Tarvel/Interface.h"

#include <string>
#include <vector>

namespace Tarvel {

class IConfigurable : public IComponent<IConfigurable> {
public:
    virtual ~IConfigurable();
    /// The keys the component reads, with their current values (null: none).
    virtual Configuration default_configuration() const { return Configuration(); }
    /// The keys whose values name files the component reads: a job's relative
    /// names are taken in the job file's folder (the app places them).
    virtual std::vector<std::string> input_file_keys() const { return {}; }
    virtual void configure(const Configuration& cfg) = 0;
};

}  // namespace Tarvel

#endif
