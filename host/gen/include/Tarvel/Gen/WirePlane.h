/// A plane of parallel, equally spaced wires and its pitch geometry.
///
/// Plane frame: the plane lies at a fixed x (the drift axis). A wire at angle a
/// (measured in the y-z plane from the y axis toward z) runs along
/// (0, cos a, sin a); the pitch direction is (0, -sin a, cos a), so that
/// wire x pitch = +x for every plane. Wire i sits at pitch coordinate
/// (i - (nwires - 1) / 2) * pitch from the plane centre: region bin i of the
/// plane's Pimpos is centred on wire i.
#ifndef TARVEL_WIREPLANE_H
#define TARVEL_WIREPLANE_H

#include "Tarvel/IWirePlane.h"

namespace Tarvel {

/// Where the wires of one plane lie and how they are numbered.
struct WirePlaneLayout {
    double angle = 0;     ///< wire direction from the y axis toward z (radians)
    double pitch = 0;     ///< distance between neighbouring wires (mm)
    int nwires = 0;       ///< number of wires, at least 2
    double x = 0;         ///< drift-axis position of the plane (mm)
    double center_y = 0;  ///< y of the plane centre, the origin of pitch coordinates (mm)
    double center_z = 0;  ///< z of the plane centre (mm)
    /// The face's rectangle in y-z (mm) to which wire segments are clipped.
    double ymin = 0, ymax = 0, zmin = 0, zmax = 0;
    int channel_start = 0;     ///< channel of wire 0; wire i is read out on channel_start + i
    int first_wire_ident = 0;  ///< ident of wire 0; wire i has first_wire_ident + i
};

class WirePlane : public IWirePlane {
public:
    /// The wires must be one per region bin of pimpos, in bin order.
    WirePlane(int ident, WirePlaneId planeid, Pimpos pimpos, IWire::vector wires);

    /// Lay out a plane's wires and its Pimpos. A wire's segment is its line
    /// clipped to the layout's rectangle; a line that misses the rectangle
    /// leaves a zero-length segment at the wire's pitch position.
    static std::shared_ptr<WirePlane> make(int ident, WirePlaneId planeid,
                                           const WirePlaneLayout& layout);

    int ident() const override { return m_ident; }
    WirePlaneId planeid() const override { return m_planeid; }
    const Pimpos* pimpos() const override { return &m_pimpos; }
    const IWire::vector& wires() const override { return m_wires; }

private:
    int m_ident;
    WirePlaneId m_planeid;
    Pimpos m_pimpos;
    IWire::vector m_wires;
};

}  // namespace Tarvel

#endif
