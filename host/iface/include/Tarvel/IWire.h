/// One wire segment of a wire plane.
#ifndef TARVEL_IWIRE_H
#define TARVEL_IWIRE_H

#include "Tarvel/Interface.h"
#include "Tarvel/Point.h"
#include "Tarvel/WirePlaneId.h"

namespace Tarvel {

class IWire : public IData<IWire> {
public:
    virtual ~IWire();
    virtual int ident() const = 0;
    /// Electronics channel the wire is read out on.
    virtual int channel() const = 0;
    virtual WirePlaneId planeid() const = 0;
    /// Position of the wire in its plane (0 = lowest pitch).
    virtual int index() const = 0;
    /// The wire's two end points.
    virtual Ray ray() const = 0;
    /// Position of the segment along its channel's conductor (0 = where the
    /// conductor starts); 0 for a channel of one straight wire.
    virtual int segment() const = 0;
    Point center() const { const Ray r = ray(); return (r.first + r.second) * 0.5; }
};

}  // namespace Tarvel

#endif
