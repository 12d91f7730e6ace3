/// A set of depos: the data of one event.
#ifndef TARVEL_IDEPOSET_H
#define TARVEL_IDEPOSET_H

#include "Tarvel/IDepo.h"

namespace Tarvel {

class IDepoSet : public IData<IDepoSet> {
public:
    virtual ~IDepoSet();
    virtual int ident() const = 0;
    virtual IDepo::shared_vector depos() const = 0;
};

}  // namespace Tarvel

#endif
