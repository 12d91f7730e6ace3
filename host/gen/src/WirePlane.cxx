// A plane of parallel wires: laying out the wires and the plane's Pimpos.
#include "Tarvel/Gen/WirePlane.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/Wire.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace Tarvel {

namespace {

/// The part of the line through p along dir (in y-z) inside the rectangle, if any.
std::optional<Ray> clip_to_rectangle(const Point& p, const Vector& dir, const WirePlaneLayout& l)
{
    // Below this a direction component counts as zero, and dividing by it would give huge or
    // undefined distances.
    constexpr double parallel = 1e-12;
    double tlo = -std::numeric_limits<double>::infinity();
    double thi = std::numeric_limits<double>::infinity();
    const double lo[3] = {0, l.ymin, l.zmin};
    const double hi[3] = {0, l.ymax, l.zmax};
    // Each axis bounds the stretch of t that lies between its two edges, and the overlap of both
    // is kept. From (0, 0, 0) along (0, 0.6, 0.8), with y within 3 and z within 8 of zero, y
    // allows -5 to 5 and z -10 to 10, so the ends are at t = -5 and 5.
    for (int axis = 1; axis <= 2; ++axis) {
        if (std::abs(dir[axis]) < parallel) {
            if (p[axis] < lo[axis] || p[axis] > hi[axis]) return std::nullopt;
            continue;
        }
        const double t1 = (lo[axis] - p[axis]) / dir[axis];
        const double t2 = (hi[axis] - p[axis]) / dir[axis];
        // A negative direction component swaps t1 and t2, so they are ordered first.
        tlo = std::max(tlo, std::min(t1, t2));
        thi = std::min(thi, std::max(t1, t2));
    }
    if (tlo > thi) return std::nullopt;
    return Ray(p + dir * tlo, p + dir * thi);
}

}  // namespace

// The check reads the members, because the parameters have been moved from by then.
WirePlane::WirePlane(int ident, WirePlaneId planeid, Pimpos pimpos, IWire::vector wires)
    : m_ident(ident), m_planeid(planeid), m_pimpos(std::move(pimpos)), m_wires(std::move(wires))
{
    // The simulation walks region bins and wires in step.
    if (int(m_wires.size()) != m_pimpos.region_binning().nbins()) {
        TARVEL_THROW(
            ValueError() << errmsg{fmt::format("WirePlane {}: {} wires for {} region bins", ident,
                                               m_wires.size(), m_pimpos.region_binning().nbins())});
    }
}

std::shared_ptr<WirePlane> WirePlane::make(int ident, WirePlaneId planeid,
                                           const WirePlaneLayout& layout)
{
    const Vector wire_dir(0, std::cos(layout.angle), std::sin(layout.angle));
    const Vector pitch_dir(0, -std::sin(layout.angle), std::cos(layout.angle));
    const Point origin(layout.x, layout.center_y, layout.center_z);
    // Centres the wires on the origin: five wires of pitch 3 run from -6 to 6.
    const double first = -0.5 * (layout.nwires - 1) * layout.pitch;
    const double last = -first;

    IWire::vector wires;
    wires.reserve(layout.nwires);
    for (int i = 0; i < layout.nwires; ++i) {
        const Point on_wire = origin + pitch_dir * (first + i * layout.pitch);
        // A line that misses the rectangle still gets a wire, of zero length, so the wire count
        // keeps matching the region bins.
        const Ray segment =
            clip_to_rectangle(on_wire, wire_dir, layout).value_or(Ray(on_wire, on_wire));
        wires.push_back(std::make_shared<Wire>(layout.first_wire_ident + i,
                                               layout.channel_start + i, planeid, i, segment));
    }
    return std::make_shared<WirePlane>(
        ident, planeid, Pimpos(layout.nwires, first, last, wire_dir, pitch_dir, origin),
        std::move(wires));
}

}  // namespace Tarvel
