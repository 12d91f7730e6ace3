// Drift of depos to the anode: time shift, diffusion and electron attachment.
#include "Tarvel/Gen/Drifter.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/Logging.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/ParallelErrors.h"
#include "Tarvel/SimpleDepo.h"
#include "Tarvel/SimpleDepoSet.h"

#include <fmt/format.h>

#include <climits>
#include <cmath>
#include <vector>

namespace Tarvel {

// Built from the members, so it shows the initial settings before configure() and the ones in
// force afterwards.
Configuration Drifter::default_configuration() const
{
    Configuration cfg;
    cfg["anode"] = m_anode_tn;
    cfg["drift_speed"] = m_speed;
    cfg["DL"] = m_DL;
    cfg["DT"] = m_DT;
    cfg["lifetime"] = m_lifetime;
    cfg["fluctuate"] = m_fluctuate;
    cfg["rng"] = m_rng_tn;
    return cfg;
}

void Drifter::configure(const Configuration& cfg)
{
    m_anode_tn = get(cfg, "anode", m_anode_tn);
    m_speed = checked_number(cfg, "drift_speed", m_speed, false, "Drifter");
    m_DL = checked_number(cfg, "DL", m_DL, true, "Drifter");
    m_DT = checked_number(cfg, "DT", m_DT, true, "Drifter");
    m_lifetime = checked_number(cfg, "lifetime", m_lifetime, false, "Drifter");
    m_fluctuate = get(cfg, "fluctuate", m_fluctuate);
    m_rng_tn = get(cfg, "rng", m_rng_tn);

    if (m_anode_tn.empty()) {
        TARVEL_THROW(ValueError() << errmsg{"Drifter: \"anode\" (type:name of the anode) is required"});
    }
    m_anode = Factory::find_tn<IAnodePlane>(m_anode_tn);
    // Without fluctuation there is no random source to name: m_rng stays null, and
    // arriving_charge() returns before it would use it.
    m_rng = m_fluctuate ? Factory::find_tn<IRandom>(m_rng_tn) : nullptr;
}

// The sign comes from the drift direction. With direction +1, speed 2 and the plane at x = 100, a
// depo at x = 20 gives 40, and one at x = 104 gives -2, as it is already past the plane.
double Drifter::drift_time(const IDepo& depo, const IAnodeFace& face) const
{
    // Positive when the electrons still have to travel to the response plane.
    return face.drift_direction() * (face.response_plane() - depo.pos().x()) / m_speed;
}

double Drifter::arriving_charge(const IDepo& depo, double dt) const
{
    // A depo at or past the plane loses nothing; with a negative dt the exponential below would
    // exceed 1 and add charge.
    if (dt <= 0) return depo.charge();
    const double survival = std::exp(-dt / m_lifetime);
    if (!m_fluctuate) return depo.charge() * survival;
    // The binomial draw counts whole electrons, so it works on the rounded magnitude and the sign
    // is put back afterwards: a charge of -1000.4 draws from 1000, and 900 survivors give -900.
    const double electrons = std::round(std::abs(depo.charge()));
    // Checked before the cast, because converting a double beyond the range of int is undefined.
    if (electrons > INT_MAX) {
        TARVEL_THROW(ValueError() << errmsg{"Drifter: depo charge too large to fluctuate: " +
                                            fmt::format("{}", depo.charge())});
    }
    return std::copysign(m_rng->binomial(int(electrons), survival), depo.charge());
}

IDepo::pointer Drifter::drift(const IDepo::pointer& depo, const IAnodeFace& face, double dt, double charge) const
{
    const Point& pos = depo->pos();
    const Point at_plane(face.response_plane(), pos.y(), pos.z());
    // A depo past the plane is moved back to it, to an earlier time, with its extents kept: a
    // negative dt would shrink the variances below and could put a negative number under the root.
    if (dt <= 0) {
        return std::make_shared<SimpleDepo>(depo->time() + dt, at_plane, charge, depo, depo->extent_long(),
                                            depo->extent_tran(), depo->id(), depo->pdg(), depo->energy());
    }
    // Diffusion adds in variance, not in width: an extent of 3 with DL = 0.5 and dt = 16 gives
    // sqrt(9 + 16) = 5.
    const double sigma_l = std::sqrt(std::pow(depo->extent_long(), 2) + 2 * m_DL * dt);
    const double sigma_t = std::sqrt(std::pow(depo->extent_tran(), 2) + 2 * m_DT * dt);
    return std::make_shared<SimpleDepo>(depo->time() + dt, at_plane, charge, depo, sigma_l,
                                        sigma_t, depo->id(), depo->pdg(), depo->energy());
}

bool Drifter::operator()(const input_pointer& in, output_pointer& out)
{
    auto log = Log::logger("sim");
    // A null input is passed on as null and logs the totals so far, which are not reset here.
    if (!in) {
        out = nullptr;
        log->info("Drifter: dropped {} depos outside every sensitive face in {} events",
                  m_dropped, m_events);
        return true;
    }
    if (!m_anode) {
        TARVEL_THROW(RuntimeError() << errmsg{"Drifter: called before a successful configure"});
    }

    struct Face {
        IAnodeFace::pointer face;
        BoundingBox box;
    };
    std::vector<Face> faces;
    for (const auto& face : m_anode->faces()) faces.push_back({face, face->sensitive()});

    // The face of every depo, side by side; then the arriving charges in depo
    // order (a fluctuated one draws from the job's random source); then the
    // drifted depos side by side.
    const auto depos_ptr = in->depos();
    const IDepo::vector& depos = *depos_ptr;
    const long ndepos = long(depos.size());
    // -1 marks a depo inside no sensitive box. Each iteration below writes just its own element,
    // so the threads need no lock; where boxes overlap, the first face wins.
    std::vector<int> face_of(depos.size(), -1);
#pragma omp parallel for schedule(static)
    for (long i = 0; i < ndepos; ++i) {
        for (std::size_t f = 0; f < faces.size(); ++f) {
            if (faces[f].box.inside(depos[std::size_t(i)]->pos())) {
                face_of[std::size_t(i)] = int(f);
                break;
            }
        }
    }
    struct Arrival {
        std::size_t depo;
        double dt, charge;
    };
    std::vector<Arrival> arrivals;
    // Kept serial so that the random draws do not depend on the number of threads.
    for (std::size_t i = 0; i < depos.size(); ++i) {
        if (face_of[i] < 0) continue;
        const double dt = drift_time(*depos[i], *faces[std::size_t(face_of[i])].face);
        arrivals.push_back({i, dt, arriving_charge(*depos[i], dt)});
    }
    // Sized beforehand so that each thread fills its own slot and the kept depos stay in input
    // order.
    IDepo::vector drifted(arrivals.size());
    const long narrivals = long(arrivals.size());
    ParallelErrors errors;
#pragma omp parallel for schedule(static)
    for (long k = 0; k < narrivals; ++k) {
        // An exception must not leave an OpenMP loop body, so it is held here and thrown again
        // after the loop, before the event is counted.
        errors.run([&] {
            const Arrival& a = arrivals[std::size_t(k)];
            drifted[std::size_t(k)] = drift(depos[a.depo], *faces[std::size_t(face_of[a.depo])].face, a.dt, a.charge);
        });
    }
    errors.rethrow();
    const std::size_t dropped = depos.size() - drifted.size();
    m_dropped += dropped;
    ++m_events;
    log->debug("Drifter: event {}: drifted {} depos, dropped {} outside every sensitive face",
               in->ident(), drifted.size(), dropped);
    // The move comes after the log message, which still reads the size of drifted.
    out = std::make_shared<SimpleDepoSet>(in->ident(), std::move(drifted));
    return true;
}

}  // namespace Tarvel

TARVEL_FACTORY(Drifter, Tarvel::Drifter, Tarvel::IDepoSetFilter, Tarvel::IConfigurable)
