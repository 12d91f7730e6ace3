// Drift of depos to the anode: time shift, diffusion and electron attachment.
#include "Tarvel/Gen/Drifter.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/Logging.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/SimpleDepo.h"
#include "Tarvel/SimpleDepoSet.h"

#include <fmt/format.h>

#include <climits>
#include <cmath>

namespace Tarvel {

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
    m_rng = m_fluctuate ? Factory::find_tn<IRandom>(m_rng_tn) : nullptr;
}

IDepo::pointer Drifter::drift(const IDepo::pointer& depo, const IAnodeFace& face) const
{
    const Point& pos = depo->pos();
    // Positive when the electrons still have to travel to the response plane.
    const double distance = face.drift_direction() * (face.response_plane() - pos.x());
    const double dt = distance / m_speed;
    const Point at_plane(face.response_plane(), pos.y(), pos.z());
    if (dt <= 0) {
        return std::make_shared<SimpleDepo>(depo->time() + dt, at_plane, depo->charge(), depo,
                                            depo->extent_long(), depo->extent_tran(), depo->id(),
                                            depo->pdg(), depo->energy());
    }

    const double sigma_l = std::sqrt(std::pow(depo->extent_long(), 2) + 2 * m_DL * dt);
    const double sigma_t = std::sqrt(std::pow(depo->extent_tran(), 2) + 2 * m_DT * dt);
    const double survival = std::exp(-dt / m_lifetime);
    double charge = depo->charge() * survival;
    if (m_fluctuate) {
        const double electrons = std::round(std::abs(depo->charge()));
        if (electrons > INT_MAX) {
            TARVEL_THROW(ValueError() << errmsg{"Drifter: depo charge too large to fluctuate: " +
                                                fmt::format("{}", depo->charge())});
        }
        charge = std::copysign(m_rng->binomial(int(electrons), survival), depo->charge());
    }
    return std::make_shared<SimpleDepo>(depo->time() + dt, at_plane, charge, depo, sigma_l,
                                        sigma_t, depo->id(), depo->pdg(), depo->energy());
}

bool Drifter::operator()(const input_pointer& in, output_pointer& out)
{
    auto log = Log::logger("sim");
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

    IDepo::vector drifted;
    const auto depos = in->depos();
    for (const auto& depo : *depos) {
        for (const auto& f : faces) {
            if (f.box.inside(depo->pos())) {
                drifted.push_back(drift(depo, *f.face));
                break;
            }
        }
    }
    const std::size_t dropped = depos->size() - drifted.size();
    m_dropped += dropped;
    ++m_events;
    log->debug("Drifter: event {}: drifted {} depos, dropped {} outside every sensitive face",
               in->ident(), drifted.size(), dropped);
    out = std::make_shared<SimpleDepoSet>(in->ident(), std::move(drifted));
    return true;
}

}  // namespace Tarvel

TARVEL_FACTORY(Drifter, Tarvel::Drifter, Tarvel::IDepoSetFilter, Tarvel::IConfigurable)
