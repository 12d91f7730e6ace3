/// A frame: the traces of one readout, with its ident, start time and tick.
#ifndef TARVEL_IFRAME_H
#define TARVEL_IFRAME_H

#include "Tarvel/ITrace.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Tarvel {

class IFrame : public IData<IFrame> {
public:
    virtual ~IFrame();
    /// Per label, per channel, lists of (first, last) tick ranges.
    using ChannelMasks = std::map<int, std::vector<std::pair<int, int>>>;
    using ChannelMaskMap = std::map<std::string, ChannelMasks>;

    virtual int ident() const = 0;
    virtual double time() const = 0;
    virtual double tick() const = 0;
    virtual ITrace::shared_vector traces() const = 0;
    virtual ChannelMaskMap masks() const { return {}; }
};

}  // namespace Tarvel

#endif
