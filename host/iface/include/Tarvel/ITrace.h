/// A contiguous run of samples of one channel starting at a tick.
#ifndef TARVEL_ITRACE_H
#define TARVEL_ITRACE_H

#include "Tarvel/Interface.h"

#include <vector>

namespace Tarvel {

class ITrace : public IData<ITrace> {
public:
    virtual ~ITrace();
    using ChargeSequence = std::vector<float>;
    virtual int channel() const = 0;
    /// Tick of the first sample, counted from the frame's time.
    virtual int tbin() const = 0;
    virtual const ChargeSequence& charge() const = 0;
};

}  // namespace Tarvel

#endif
