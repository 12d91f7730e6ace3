/// Pitch-impact-position geometry of one wire plane: a region binning with one
/// bin per wire, centred on the wires, and a finer impact binning whose edges
/// fall on the wire centres.
#ifndef TARVEL_PIMPOS_H
#define TARVEL_PIMPOS_H

#include "Tarvel/Binning.h"
#include "Tarvel/Point.h"

#include <utility>

namespace Tarvel {

class Pimpos {
public:
    /// nwires wires, the first at pitch coordinate minwirepitch, the last at
    /// maxwirepitch; impact bins per pitch nbins; wire and pitch directions and
    /// the origin of the coordinates.
    Pimpos(int nwires, double minwirepitch, double maxwirepitch,
           const Vector& wire = Vector(0, 1, 0), const Vector& pitch = Vector(0, 0, 1),
           const Point& origin = Point(0, 0, 0), int nbins = 10);

    const Binning& region_binning() const { return m_regionbin; }
    const Binning& impact_binning() const { return m_impactbin; }
    int nimpbins_per_wire() const { return m_nimpbins_per_wire; }
    double pitch() const { return m_regionbin.binsize(); }
    /// Pitch coordinates of the first and last wires, as constructed.
    double first_wire() const { return m_first_wire; }
    double last_wire() const { return m_last_wire; }

    /// Axis 0: drift (x), 1: wire direction, 2: pitch direction.
    const Vector& axis(int i) const { return m_axis[i]; }
    const Point& origin() const { return m_origin; }
    /// Coordinate of pt along axis i, measured from the origin.
    double distance(const Point& pt, int axis = 2) const;

    /// Impact bin whose lower edge is wire w's centre.
    int wire_impact(int wire) const;
    /// Half-open range of impact bins within half a pitch of wire w.
    std::pair<int, int> wire_impacts(int wire) const;

private:
    int m_nimpbins_per_wire;
    double m_first_wire, m_last_wire;
    Binning m_regionbin, m_impactbin;
    Vector m_axis[3];
    Point m_origin;
};

}  // namespace Tarvel

#endif
