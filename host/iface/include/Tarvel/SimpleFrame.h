/// A plain frame.
#ifndef TARVEL_SIMPLEFRAME_H
#define TARVEL_SIMPLEFRAME_H

#include "Tarvel/IFrame.h"

namespace Tarvel {

// Carries one readout's traces with their optional masks, truth and baselines, all fixed at
// construction. Traces, truth and baselines are handed out as shared pointers, so they can outlive
// the frame and are not copied per call.
class SimpleFrame : public IFrame {
public:
    // The tick comes after the traces, not next to the time. Truth and baselines stay null when
    // left out, which tells readers that the frame carries none.
    SimpleFrame(int ident, double time, ITrace::vector traces, double tick,
                ChannelMaskMap masks = {}, std::shared_ptr<const Truth> truth = nullptr,
                std::shared_ptr<const Baselines> baselines = nullptr)
        : m_ident(ident), m_time(time), m_tick(tick),
          m_traces(std::make_shared<const ITrace::vector>(std::move(traces))),
          m_masks(std::move(masks)), m_truth(std::move(truth)), m_baselines(std::move(baselines)) {}

    int ident() const override { return m_ident; }
    double time() const override { return m_time; }
    double tick() const override { return m_tick; }
    ITrace::shared_vector traces() const override { return m_traces; }
    // Returns by value, copying the whole map on each call.
    ChannelMaskMap masks() const override { return m_masks; }
    std::shared_ptr<const Truth> truth() const override { return m_truth; }
    std::shared_ptr<const Baselines> baselines() const override { return m_baselines; }

private:
    int m_ident;
    double m_time, m_tick;
    ITrace::shared_vector m_traces;
    ChannelMaskMap m_masks;
    std::shared_ptr<const Truth> m_truth;
    std::shared_ptr<const Baselines> m_baselines;
};

}  // namespace Tarvel

#endif
