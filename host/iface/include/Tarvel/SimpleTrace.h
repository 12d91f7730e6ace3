/// A plain trace.
#ifndef TARVEL_SIMPLETRACE_H
#define TARVEL_SIMPLETRACE_H

#include "Tarvel/ITrace.h"

namespace Tarvel {

// Takes over the samples given and returns them by reference, valid only while the trace lives.
// Sample i lies at tick tbin + i.
class SimpleTrace : public ITrace {
public:
    SimpleTrace(int channel, int tbin, ChargeSequence charge)
        : m_channel(channel), m_tbin(tbin), m_charge(std::move(charge)) {}

    int channel() const override { return m_channel; }
    int tbin() const override { return m_tbin; }
    const ChargeSequence& charge() const override { return m_charge; }

private:
    int m_channel, m_tbin;
    ChargeSequence m_charge;
};

}  // namespace Tarvel

#endif
