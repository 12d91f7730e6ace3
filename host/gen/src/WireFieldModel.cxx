// Thin-wire electrostatics, drift paths and Ramo induction for wire planes.
// Internal units: mm, ns and volts.
#include "Tarvel/Gen/WireFieldModel.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/LArDrift.h"
#include "Tarvel/ParallelErrors.h"
#include "Tarvel/Units.h"

#include <Eigen/Dense>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>

namespace Tarvel {

namespace {

using cplx = std::complex<double>;
constexpr double pi = 3.14159265358979323846;
constexpr int array_half = 20;  // wires on each side in the weighting-potential solve

// ln|sin(w)| without overflow for the imaginary parts met here.
double log_abs_sin(cplx w)
{
    const double s = std::sin(w.real()), sh = std::sinh(w.imag());
    return 0.5 * std::log(s * s + sh * sh);
}

// ln|z - a| - ln|z - a'|, a' the image of a in the mesh, with a sign giving
// the potential of a positive line charge (per 2 pi epsilon).
double point_kernel(cplx z, cplx a, double mesh_y)
{
    const cplx image(a.real(), 2 * mesh_y - a.imag());
    return -std::log(std::abs(z - a)) + std::log(std::abs(z - image));
}

class Electrostatics {
public:
    explicit Electrostatics(const WireGeometry& g)
        : m_p(g.pitch), m_r(g.radius), m_mesh(g.mesh_y),
          m_edrift(g.drift_field / (units::V / units::mm))
    {
        const int n = int(g.planes.size());
        Eigen::MatrixXd a(n, n);
        Eigen::VectorXd rhs(n);
        for (int k = 0; k < n; ++k) {
            m_y.push_back(g.planes[k].y);
            const cplx surface(m_r, g.planes[k].y);
            for (int j = 0; j < n; ++j) a(k, j) = row_kernel(surface, g.planes[j].y);
            rhs(k) = g.planes[k].bias / units::V - drift_potential(g.planes[k].y);
        }
        const Eigen::VectorXd lam = a.fullPivLu().solve(rhs);
        m_lambda.assign(lam.data(), lam.data() + n);
    }

    /// The field vector E_x + i E_y (V/mm).
    cplx field(cplx z) const
    {
        cplx e_conj(0.0, -m_edrift);  // E_x - i E_y of the uniform drift field
        for (std::size_t j = 0; j < m_y.size(); ++j) {
            const cplx image(0.0, 2 * m_mesh - m_y[j]);
            e_conj += m_lambda[j] * (pi / m_p) *
                      (cot(pi * (z - cplx(0.0, m_y[j])) / m_p) - cot(pi * (z - image) / m_p));
        }
        return std::conj(e_conj);
    }

private:
    static cplx cot(cplx w) { return std::cos(w) / std::sin(w); }
    double drift_potential(double y) const { return -m_edrift * (y - m_mesh); }
    // Potential at z of a row of unit line charges at height y and its image row.
    double row_kernel(cplx z, double y) const
    {
        return -log_abs_sin(pi * (z - cplx(0.0, y)) / m_p) +
               log_abs_sin(pi * (z - cplx(0.0, 2 * m_mesh - y)) / m_p);
    }

    double m_p, m_r, m_mesh, m_edrift;
    std::vector<double> m_y, m_lambda;
};

// Weighting potentials of every plane's central wire in a finite array, and
// of its neighbours by shifting the wires instead of solving again.
class Weighting {
public:
    Weighting(const WireGeometry& g, int shift)
        : m_g(g), m_shift(shift), m_nplanes(int(g.planes.size())), m_nper(2 * array_half + 1)
    {
        const int n = m_nplanes * m_nper;
        Eigen::MatrixXd a(n, n);
        for (int k = 0; k < n; ++k) {
            const cplx centre = wire(k / m_nper, k % m_nper - array_half);
            for (int j = 0; j < n; ++j) {
                a(k, j) = surface_kernel(centre, wire(j / m_nper, j % m_nper - array_half));
            }
        }
        const auto lu = a.fullPivLu();
        for (int plane = 0; plane < m_nplanes; ++plane) {
            Eigen::VectorXd target = Eigen::VectorXd::Zero(n);
            target(plane * m_nper + array_half) = 1.0;
            m_charges.push_back(lu.solve(target));
        }
    }

    /// phi[plane][m + shift]: weighting potential at z of the wire at offset m.
    void evaluate(cplx z, std::vector<std::vector<double>>& phi) const
    {
        const int span = m_nper + 2 * m_shift;
        std::vector<double> row(m_nplanes * span);
        for (int p = 0; p < m_nplanes; ++p) {
            for (int i = 0; i < span; ++i) {
                row[p * span + i] = point_kernel(z, wire(p, i - array_half - m_shift), m_g.mesh_y);
            }
        }
        phi.assign(m_nplanes, std::vector<double>(2 * m_shift + 1, 0.0));
        for (int k = 0; k < m_nplanes; ++k) {
            for (int m = -m_shift; m <= m_shift; ++m) {
                double sum = 0;
                for (int p = 0; p < m_nplanes; ++p) {
                    for (int i = 0; i < m_nper; ++i) {
                        sum += m_charges[k](p * m_nper + i) * row[p * span + i + m + m_shift];
                    }
                }
                phi[k][m + m_shift] = sum;
            }
        }
    }

private:
    cplx wire(int plane, int index) const { return cplx(index * m_g.pitch, m_g.planes[plane].y); }
    // point_kernel averaged over the surface of the wire at `centre`. Each
    // wire's potential is matched as its mean over the whole surface, so the
    // system, like the wires, is mirror-symmetric about every wire. By the
    // mean-value property the average is the kernel at the centre for every
    // charge outside the wire (the image ones included) and -ln r for the
    // wire's own.
    double surface_kernel(cplx centre, cplx charge) const
    {
        if (charge != centre) return point_kernel(centre, charge, m_g.mesh_y);
        const cplx image(charge.real(), 2 * m_g.mesh_y - charge.imag());
        return -std::log(m_g.radius) + std::log(std::abs(centre - image));
    }

    const WireGeometry& m_g;
    int m_shift, m_nplanes, m_nper;
    std::vector<Eigen::VectorXd> m_charges;
};

struct PathPoint {
    double t;
    cplx z;
    std::vector<std::vector<double>> phi;  // [plane][offset]
};

struct Path {
    std::vector<PathPoint> points;
    int landed_plane = -1;  // -1: stopped without reaching a wire
    int landed_wire = 0;
};

class Drift {
public:
    Drift(const WireGeometry& g, const Electrostatics& es) : m_g(g), m_es(es) {}

    /// The path's points; their weighting potentials are left to the caller.
    Path run(double x0) const
    {
        Path path;
        cplx z(x0, m_g.planes.back().y + m_g.start);
        double t = 0;
        const double max_time = 100 * m_g.start / lar_drift_speed(m_g.drift_field);
        for (int step = 0; step < 1000000 && t < max_time && z.imag() > m_g.mesh_y; ++step) {
            path.points.push_back({t, z, {}});
            const auto [dist, plane] = nearest_wire(z);
            if (dist < 3 * m_g.radius) {
                path.landed_plane = plane;
                path.landed_wire = int(std::lround(z.real() / m_g.pitch));
                break;
            }
            const double speed = std::abs(velocity(z));
            const double dt = std::min(50.0, 0.1 * (dist - m_g.radius) / speed);
            const cplx k1 = velocity(z), k2 = velocity(z + 0.5 * dt * k1),
                       k3 = velocity(z + 0.5 * dt * k2), k4 = velocity(z + dt * k3);
            z += dt / 6.0 * (k1 + 2.0 * k2 + 2.0 * k3 + k4);
            t += dt;
        }
        return path;
    }

private:
    // Electrons move against the field.
    cplx velocity(cplx z) const
    {
        const cplx e = m_es.field(z);
        const double mag = std::abs(e);
        if (mag == 0) return 0.0;
        return -lar_drift_speed(mag * (units::V / units::mm), m_g.temperature) * e / mag;
    }
    std::pair<double, int> nearest_wire(cplx z) const
    {
        double best = 1e300;
        int best_plane = 0;
        const double dx = z.real() - std::round(z.real() / m_g.pitch) * m_g.pitch;
        for (std::size_t p = 0; p < m_g.planes.size(); ++p) {
            const double d = std::hypot(dx, z.imag() - m_g.planes[p].y);
            if (d < best) {
                best = d;
                best_plane = int(p);
            }
        }
        return {best, best_plane};
    }

    const WireGeometry& m_g;
    const Electrostatics& m_es;
};

// Charge per sample: differences of the weighting potential, interpolated
// linearly between path points, so the total is exactly its change.
std::vector<double> sample_charge(const Path& path, int plane, int offset, double period, int nsamples)
{
    std::vector<double> phi_t(nsamples + 1);
    std::size_t i = 0;
    const auto& pts = path.points;
    for (int b = 0; b <= nsamples; ++b) {
        const double t = b * period;
        while (i + 1 < pts.size() && pts[i + 1].t <= t) ++i;
        if (i + 1 >= pts.size()) {
            phi_t[b] = pts.back().phi[plane][offset];
            continue;
        }
        const double f = (t - pts[i].t) / (pts[i + 1].t - pts[i].t);
        phi_t[b] = pts[i].phi[plane][offset] + f * (pts[i + 1].phi[plane][offset] - pts[i].phi[plane][offset]);
    }
    std::vector<double> q(nsamples);
    for (int b = 0; b < nsamples; ++b) q[b] = phi_t[b + 1] - phi_t[b];
    return q;
}

void check(const WireGeometry& g)
{
    auto bad = [](const std::string& what) {
        TARVEL_THROW(ValueError() << errmsg{"wire field model: " + what});
    };
    if (g.planes.empty()) bad("no wire planes given");
    if (!(g.pitch > 0)) bad("pitch must be positive, got " + std::to_string(g.pitch));
    if (!(g.radius > 0) || !(g.radius < 0.25 * g.pitch)) {
        bad("wire radius must be positive and well below the pitch, got " + std::to_string(g.radius));
    }
    for (std::size_t k = 1; k < g.planes.size(); ++k) {
        if (!(g.planes[k].y < g.planes[k - 1].y)) {
            bad("planes must be given in drift order (decreasing y); plane " + std::to_string(k) +
                " at y=" + std::to_string(g.planes[k].y) + " is not below plane " +
                std::to_string(k - 1));
        }
    }
    if (!(g.mesh_y < g.planes.back().y)) {
        bad("the mesh (y=" + std::to_string(g.mesh_y) + ") must lie behind the last plane");
    }
    if (!(g.drift_field > 0) || !(g.start > 0) || !(g.period > 0) || g.nneighbours < 0) {
        bad("drift field, start distance and period must be positive, neighbours not negative");
    }
    // Before any wire count is formed in an int.
    require_array_size("wire field model", "the weighting potentials at one point",
                       {{double(g.planes.size()), "wire planes (\"biases\")"},
                        {2.0 * g.nneighbours + 3, "wires (\"nneighbours\")"}});
}

}  // namespace

/// The solution: the geometry, the weighting potentials, each cell's path
/// (its points' times and positions, and the potentials where it starts and
/// ends) and the responses sampled from them.
struct WireFieldSolution::Solved {
    struct Track {
        std::vector<double> t;
        std::vector<cplx> z;
        std::vector<std::vector<double>> phi_start, phi_end;
    };

    explicit Solved(const WireGeometry& g) : geom((check(g), g)), weighting(geom, g.nneighbours + 1) {}
    void solve();

    WireGeometry geom;
    Weighting weighting;
    std::vector<Track> tracks;
    FieldResponses responses;
};

void WireFieldSolution::Solved::solve()
{
    const int shift = geom.nneighbours + 1;
    const Electrostatics es(geom);
    const Drift drift(geom, es);

    // Each cell's path is independent of the others: drift them side by side.
    // A path's own steps are sequential (RK4), so this takes as long as the
    // longest path.
    std::vector<Path> paths(field_cells_per_pitch);
    ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 1)
    for (int cell = 0; cell < field_cells_per_pitch; ++cell) {
        errors.run([&] {
            const double x0 = (cell - 0.5 * (field_cells_per_pitch - 1)) * geom.pitch / field_cells_per_pitch;
            paths[cell] = drift.run(x0);
        });
    }
    errors.rethrow();
    // The weighting potentials at the points, the bulk of the work, depend on
    // the position alone: evaluate all points of all paths side by side.
    std::vector<PathPoint*> points;
    for (Path& path : paths) {
        for (PathPoint& point : path.points) points.push_back(&point);
    }
    const long npoints = long(points.size());
    // Counted in doubles: a huge "nneighbours" would overflow an int.
    const double nwires = 2.0 * geom.nneighbours + 3;
    require_array_size("wire field model", "the weighting potentials along the paths",
                       {{double(npoints), "path points (\"start\")"},
                        {double(geom.planes.size()), "wire planes (\"biases\")"},
                        {nwires, "wires (\"nneighbours\")"}});
#pragma omp parallel for schedule(dynamic, 64)
    for (long i = 0; i < npoints; ++i) {
        errors.run([&] { weighting.evaluate(points[i]->z, points[i]->phi); });
    }
    errors.rethrow();
    // The wire the electron lands on takes all of its weighting potential.
    for (Path& path : paths) {
        if (path.landed_plane < 0) continue;
        for (std::size_t k = 0; k < geom.planes.size(); ++k) {
            for (int m = -shift; m <= shift; ++m) {
                path.points.back().phi[k][m + shift] =
                    (int(k) == path.landed_plane && m == path.landed_wire) ? 1.0 : 0.0;
            }
        }
    }
    double longest = 0;
    for (const Path& path : paths) longest = std::max(longest, path.points.back().t);

    FieldResponses& out = responses;
    out.nneighbours = geom.nneighbours;
    out.period = geom.period;
    const double nsamples_wanted = std::ceil(longest / geom.period) + 1;
    const int nplanes = int(geom.planes.size());
    const int ncells = int(paths.size());
    require_array_size("wire field model", "the field responses",
                       {{double(nplanes), "wire planes (\"biases\")"},
                        {ncells * nwires, "paths x wires (\"nneighbours\")"},
                        {nsamples_wanted, fmt::format("samples of {:g} ns (\"tick\" / \"oversample\") over the "
                                                      "longest drift of {:g} ns (\"start\")",
                                                      geom.period, longest)}});
    const int nsamples = int(nsamples_wanted);
    out.cells.assign(nplanes, std::vector<std::vector<std::vector<double>>>(
                                  ncells, std::vector<std::vector<double>>(2 * shift + 1)));
#pragma omp parallel for collapse(2) schedule(dynamic, 1)
    for (int k = 0; k < nplanes; ++k) {
        for (int c = 0; c < ncells; ++c) {
            errors.run([&] {
                for (int m = -shift; m <= shift; ++m) {
                    out.cells[k][c][m + shift] = sample_charge(paths[c], k, m + shift, geom.period, nsamples);
                }
            });
        }
    }
    errors.rethrow();
    for (const Path& path : paths) {
        out.arrival.push_back(path.points.back().t);
        out.collected.push_back(path.landed_plane == int(geom.planes.size()) - 1);
        Track& track = tracks.emplace_back();
        for (const PathPoint& point : path.points) {
            track.t.push_back(point.t);
            track.z.push_back(point.z);
        }
        track.phi_start = path.points.front().phi;
        track.phi_end = path.points.back().phi;
    }
}

WireFieldSolution::WireFieldSolution(const WireGeometry& geom)
{
    auto solved = std::make_unique<Solved>(geom);
    solved->solve();
    m = std::move(solved);
}

WireFieldSolution::~WireFieldSolution() = default;

const WireGeometry& WireFieldSolution::geometry() const { return m->geom; }

const FieldResponses& WireFieldSolution::responses() const { return m->responses; }

double WireFieldSolution::weighting_potential(int plane, int offset, double x, double y) const
{
    const int shift = m->geom.nneighbours + 1;
    if (plane < 0 || plane >= int(m->geom.planes.size()) || std::abs(offset) > shift) {
        TARVEL_THROW(ValueError() << errmsg{fmt::format(
                         "wire field model: no weighting potential of plane {} wire offset {} "
                         "({} planes, offsets up to {})",
                         plane, offset, m->geom.planes.size(), shift)});
    }
    std::vector<std::vector<double>> phi;
    m->weighting.evaluate(cplx(x, y), phi);
    return phi[std::size_t(plane)][std::size_t(offset + shift)];
}

WireFieldSolution::Crossing WireFieldSolution::crossing(int cell, double height) const
{
    const Solved::Track& track = m->tracks.at(std::size_t(cell));
    const double y = m->geom.planes.back().y + height;
    Crossing at;
    if (y >= track.z.front().imag()) {
        at = {track.t.front(), track.z.front().real(), track.z.front().imag(), track.phi_start};
        return at;
    }
    for (std::size_t i = 0; i + 1 < track.z.size(); ++i) {
        const double y0 = track.z[i].imag(), y1 = track.z[i + 1].imag();
        if (y1 > y) continue;
        const double f = (y0 - y) / (y0 - y1);
        at.time = track.t[i] + f * (track.t[i + 1] - track.t[i]);
        at.x = track.z[i].real() + f * (track.z[i + 1].real() - track.z[i].real());
        at.y = y;
        m->weighting.evaluate(cplx(at.x, at.y), at.phi);
        return at;
    }
    at = {track.t.back(), track.z.back().real(), track.z.back().imag(), track.phi_end};
    return at;
}

std::vector<double> WireFieldSolution::charge_after(int plane, int cell, int offset, const Crossing& from) const
{
    const int shift = m->geom.nneighbours + 1;
    const std::vector<double>& q = m->responses.cells.at(std::size_t(plane)).at(std::size_t(cell)).at(
        std::size_t(offset + shift));
    const double phi_start = m->tracks.at(std::size_t(cell)).phi_start[std::size_t(plane)][std::size_t(offset + shift)];
    const double phi_from = from.phi.at(std::size_t(plane)).at(std::size_t(offset + shift));
    std::vector<double> out(q.size(), 0.0);
    const std::size_t first = std::size_t(std::floor(from.time / m->geom.period));
    if (first >= q.size()) return out;
    // The potential at the end of the crossing's sample, as the samples make it.
    double phi_end_of_first = phi_start;
    for (std::size_t b = 0; b <= first; ++b) phi_end_of_first += q[b];
    out[first] = phi_end_of_first - phi_from;
    std::copy(q.begin() + std::ptrdiff_t(first) + 1, q.end(), out.begin() + std::ptrdiff_t(first) + 1);
    return out;
}

FieldResponses compute_field_responses(const WireGeometry& geom)
{
    return WireFieldSolution(geom).responses();
}

}  // namespace Tarvel
