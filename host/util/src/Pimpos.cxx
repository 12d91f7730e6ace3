/*
 * Describes a wire plane by two binnings along pitch, a coarse one with a bin per wire and a fine
 * one of impact bins, plus an origin and three axes. The constructor checks the geometry and fixes
 * all of it; the methods then convert between wires, impact positions and distances.
 */
#include "Tarvel/Pimpos.h"

#include "Tarvel/Exceptions.h"

#include <string>

namespace Tarvel {

namespace {
// Region bins are centred on the wires: half a pitch beyond the outer wires.
Binning region_of(int nwires, double minwirepitch, double maxwirepitch)
{
    // Written as a negated comparison so that a NaN position is refused too.
    if (nwires < 2 || !(maxwirepitch > minwirepitch)) {
        TARVEL_THROW(ValueError() << errmsg{"Pimpos: need at least two wires with increasing "
                                            "pitch positions, got " + std::to_string(nwires) +
                                            " wires from " + std::to_string(minwirepitch) +
                                            " to " + std::to_string(maxwirepitch)});
    }
    // Three wires from 0 to 10 have two gaps, so the pitch is 5 and the region runs from -2.5 to
    // 12.5 in three bins.
    const double pitch = (maxwirepitch - minwirepitch) / (nwires - 1);
    return Binning(nwires, minwirepitch - 0.5 * pitch, maxwirepitch + 0.5 * pitch);
}
}  // namespace

Pimpos::Pimpos(int nwires, double minwirepitch, double maxwirepitch, const Vector& wire,
               const Vector& pitch, const Point& origin, int nbins)
    : m_nimpbins_per_wire(nbins), m_first_wire(minwirepitch), m_last_wire(maxwirepitch),
      m_regionbin(region_of(nwires, minwirepitch, maxwirepitch)),
      m_impactbin(nwires * nbins, m_regionbin.min(), m_regionbin.max()), m_origin(origin)
{
    // With an odd count the wire would sit in the middle of an impact bin instead of on an edge.
    if (nbins < 2 || nbins % 2 != 0) {
        TARVEL_THROW(ValueError() << errmsg{"Pimpos: impact bins per wire must be even and at "
                                            "least 2 (edges on the wire centres), got " +
                                            std::to_string(nbins)});
    }
    m_axis[1] = wire.norm();
    m_axis[2] = pitch.norm();
    m_axis[0] = m_axis[1].cross(m_axis[2]);
}

double Pimpos::distance(const Point& pt, int axis) const
{
    return (pt - m_origin).dot(m_axis[axis]);
}

int Pimpos::wire_impact(int wire) const
{
    // With 10 impact bins per wire, wire 2 gives 2 * 10 + 5 = 25, the bin edge on that wire.
    return wire * m_nimpbins_per_wire + m_nimpbins_per_wire / 2;
}

std::pair<int, int> Pimpos::wire_impacts(int wire) const
{
    const int center = wire_impact(wire);
    const int half = m_nimpbins_per_wire / 2;
    // For that wire the pair is (20, 30), and wire 3 starts again at 30.
    return std::make_pair(center - half, center + half);
}

}  // namespace Tarvel
