/// A frame: the traces of one readout, with its ident, start time and tick.
#ifndef TARVEL_IFRAME_H
#define TARVEL_IFRAME_H

#include "Tarvel/ITrace.h"

#include <map>
#include <memory>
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

    /// Charge laid onto a wire at a tick.
    struct Deposit {
        int channel = 0;
        int tick = 0;
        float charge = 0;
    };
    using Truth = std::vector<Deposit>;
    /// What the simulation laid onto the wires before the field response:
    /// electrons per channel and tick, in channel then tick order (null when
    /// the frame carries none).
    virtual std::shared_ptr<const Truth> truth() const { return nullptr; }

    /// Per channel, the level a sample reads without signal: the pedestal, in
    /// ADC counts, of the Digitizer that made the frame (null when the frame's
    /// maker set none).
    using Baselines = std::map<int, float>;
    virtual std::shared_ptr<const Baselines> baselines() const { return nullptr; }
};

}  // namespace Tarvel

#endif
