/// A plane of parallel wires with its pitch geometry.
#ifndef TARVEL_IWIREPLANE_H
#define TARVEL_IWIREPLANE_H

#include "Tarvel/IWire.h"
#include "Tarvel/Pimpos.h"

namespace Tarvel {

class IWirePlane : public IComponent<IWirePlane> {
public:
    virtual ~IWirePlane();
    virtual int ident() const = 0;
    virtual WirePlaneId planeid() const = 0;
    /// The plane's pitch geometry, owned by the plane.
    virtual const Pimpos* pimpos() const = 0;
    /// The wires, in Pimpos region-bin order.
    virtual const IWire::vector& wires() const = 0;
};

}  // namespace Tarvel

#endif
