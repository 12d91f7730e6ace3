/// Components the host finalises once at the end of a job.
#ifndef TARVEL_ITERMINAL_H
#define TARVEL_ITERMINAL_H

#include "Tarvel/Interface.h"

namespace Tarvel {

class ITerminal : public IComponent<ITerminal> {
public:
    virtual ~ITerminal();
    virtual void finalize() = 0;
};

}  // namespace Tarvel

#endif
