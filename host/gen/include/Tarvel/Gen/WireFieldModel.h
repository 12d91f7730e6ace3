/// Field responses of parallel wire planes computed from their geometry.
///
/// The model works in the two-dimensional cross-section across the wires
/// (x across the wires, y along the drift, the planes at decreasing y toward a
/// grounded mesh). Each plane is a row of thin wires of line charge fixed by
/// its bias; the mesh is represented by image charges and a uniform drift field
/// fills the space above. Electrons start at `start` above the last plane and
/// follow the field with the liquid-argon mobility; the charge they induce on
/// each readout wire is taken from that wire's weighting potential (Ramo),
/// solved for a finite array of wires with the mesh as an image plane, each
/// wire's potential matched as its mean over the wire's surface. Like the
/// geometry, every step is mirror-symmetric about each wire, so the responses
/// are too, to rounding: the path at -x seen by wire -m is the one at +x seen
/// by wire +m.
///
/// What it is not: wires of all planes are treated as parallel in the
/// cross-section (the angles of induction planes do not enter), wires are thin
/// (no induced dipole), and diffusion is left to the depos.
#ifndef TARVEL_WIREFIELDMODEL_H
#define TARVEL_WIREFIELDMODEL_H

#include <memory>
#include <optional>
#include <vector>

namespace Tarvel {

struct WireGeometry {
    struct Plane {
        double y;     ///< position along the drift axis (length)
        double bias;  ///< voltage
    };
    /// Planes in the order electrons meet them; the last one collects.
    std::vector<Plane> planes;
    double pitch;        ///< wire pitch, the same for every plane (length)
    double radius;       ///< wire radius (length)
    double mesh_y;       ///< grounded mesh behind the last plane (length)
    double drift_field;  ///< magnitude of the field far above the planes
    double temperature;  ///< liquid argon temperature (K)
    double start;        ///< path start, measured from the last plane along y (length)
    double period;       ///< sampling period of the responses (time)
    int nneighbours;     ///< responses on wires -n ... +n around the charge's wire
};

/// Charge induced per sampling period on readout wires by one electron.
struct FieldResponses {
    /// cells[plane][cell][wire offset + nneighbours + 1][sample]: the path
    /// through the middle of impact cell `cell` (position (cell - 4.5) pitch/10
    /// from its wire) seen by the wire at the offset; offsets run from
    /// -(nneighbours + 1) to nneighbours + 1. Values are fractions of the
    /// electron's charge, positive while the electron approaches the wire.
    std::vector<std::vector<std::vector<std::vector<double>>>> cells;
    std::vector<double> arrival;  ///< arrival time of each cell's path
    std::vector<bool> collected;  ///< whether the path ended on the last plane
    int nneighbours = 0;
    double period = 0;
};

/// Number of impact cells across one pitch.
constexpr int field_cells_per_pitch = 10;

/// Compute the responses of every plane; raises ValueError for a geometry
/// that cannot work (no planes, non-positive pitch or radius, a mesh in front
/// of the last plane, planes out of order). Runs on the OpenMP threads
/// available; the result does not depend on how many there are.
FieldResponses compute_field_responses(const WireGeometry& geom);

/// The field solution behind the responses, kept for what the sampled
/// responses alone cannot tell: where each cell's path is at a given moment
/// and the weighting potentials at any point. Built as
/// compute_field_responses() builds its result (the same responses, bit for
/// bit); its queries may run side by side.
class WireFieldSolution {
public:
    explicit WireFieldSolution(const WireGeometry& geom);
    ~WireFieldSolution();
    WireFieldSolution(const WireFieldSolution&) = delete;
    WireFieldSolution& operator=(const WireFieldSolution&) = delete;

    const WireGeometry& geometry() const;
    const FieldResponses& responses() const;

    /// The weighting potential at (x, y) of the wire `offset` pitches from
    /// the central wire of plane `plane` (drift order), |offset| <=
    /// nneighbours + 1.
    double weighting_potential(int plane, int offset, double x, double y) const;

    /// Where the path of an impact cell first comes down to a height above
    /// the last plane: the time since the path's start, the position across
    /// the wires, and every wire's weighting potential there, phi[plane][offset
    /// + nneighbours + 1]. A height at or above the start is crossed at the
    /// start; one the path never comes down to (it ends on a wire first) is
    /// crossed at the path's end, where the charge is collected.
    struct Crossing {
        double time = 0, x = 0, y = 0;
        std::vector<std::vector<double>> phi;
    };
    Crossing crossing(int cell, double height) const;

    /// The response, per sample as in FieldResponses::cells, of the path of
    /// `cell` seen by the wire at `offset` of `plane`, from the crossing on:
    /// nothing in the samples before it, in the crossing's sample the change
    /// of the weighting potential from the crossing point to the sample's
    /// end, the path's own samples after it. Its sum is the potential where
    /// the charge ends less the one at the crossing.
    std::vector<double> charge_after(int plane, int cell, int offset, const Crossing& from) const;

private:
    struct Solved;
    std::unique_ptr<const Solved> m;
};

}  // namespace Tarvel

#endif
