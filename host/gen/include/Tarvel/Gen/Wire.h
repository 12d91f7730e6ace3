/// A straight wire segment of a wire plane, read out on one channel; a
/// channel's conductor may have several segments.
#ifndef TARVEL_WIRE_H
#define TARVEL_WIRE_H

#include "Tarvel/IWire.h"

namespace Tarvel {

class Wire : public IWire {
public:
    Wire(int ident, int channel, WirePlaneId planeid, int index, Ray ray, int segment = 0);

    int ident() const override { return m_ident; }
    int channel() const override { return m_channel; }
    WirePlaneId planeid() const override { return m_planeid; }
    int index() const override { return m_index; }
    Ray ray() const override { return m_ray; }
    int segment() const override { return m_segment; }

private:
    int m_ident, m_channel;
    WirePlaneId m_planeid;
    int m_index;
    Ray m_ray;
    int m_segment;
};

}  // namespace Tarvel

#endif
