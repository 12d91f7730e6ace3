/// Drifts depos to the response plane of the anode face that reads them.
///
/// A depo belongs to the first face (in the anode's order) whose sensitive box
/// holds it. It moves along x to that face's response plane, taking the drift
/// time dt = distance / drift_speed; on the way it spreads,
///     sigma_L^2 = sigma0_L^2 + 2 DL dt,   sigma_T^2 = sigma0_T^2 + 2 DT dt,
/// and loses electrons to attachment, surviving with probability
/// p = exp(-dt / lifetime): its charge becomes q p, or with "fluctuate" a
/// binomial draw of round(|q|) trials with the sign of q. A depo already past
/// the response plane (between it and the wires) is moved back to it: its time
/// goes earlier by dt and its widths and charge stay. The drifted depo has the
/// original as prior, from which the simulation knows a moved-back depo and
/// gives it its signal from its creation on. Depos outside every face are
/// dropped and counted.
/// An empty input (end of stream) passes through as an empty output.
///
/// Configuration ("Drifter"); host units (mm, ns):
///   "anode"        "type:name" of the IAnodePlane, required.
///   "drift_speed"  electron drift speed, > 0, default 1.6 mm/us.
///   "DL"           longitudinal diffusion coefficient (length^2/time), >= 0, default 4 cm^2/s.
///   "DT"           transverse diffusion coefficient, >= 0, default 8.8 cm^2/s.
///   "lifetime"     electron lifetime, > 0, default 10 ms.
///   "fluctuate"    draw the surviving electrons, default false.
///   "rng"          "type:name" of the IRandom used when fluctuating, default "Random".
#ifndef TARVEL_DRIFTER_H
#define TARVEL_DRIFTER_H

#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/IDepoSetFilter.h"
#include "Tarvel/IRandom.h"
#include "Tarvel/Units.h"

#include <cstddef>
#include <string>

namespace Tarvel {

class Drifter : public IDepoSetFilter, public IConfigurable {
public:
    Configuration default_configuration() const override;
    void configure(const Configuration& cfg) override;

    bool operator()(const input_pointer& in, output_pointer& out) override;

    /// Depos dropped so far for lying outside every sensitive face.
    std::size_t dropped() const { return m_dropped; }

private:
    /// The time the depo takes to the response plane of face; not positive
    /// for a depo already past it.
    double drift_time(const IDepo& depo, const IAnodeFace& face) const;
    /// The charge that reaches the response plane after dt; a fluctuated one
    /// draws from the random source, so depos are taken in order.
    double arriving_charge(const IDepo& depo, double dt) const;
    /// The depo moved to the response plane of face, taking dt, with the charge that arrives.
    IDepo::pointer drift(const IDepo::pointer& depo, const IAnodeFace& face, double dt, double charge) const;

    std::string m_anode_tn;
    std::string m_rng_tn = "Random";
    double m_speed = 1.6 * units::mm / units::us;
    double m_DL = 4.0 * units::cm2 / units::s;
    double m_DT = 8.8 * units::cm2 / units::s;
    double m_lifetime = 10 * units::ms;
    bool m_fluctuate = false;

    IAnodePlane::pointer m_anode;
    IRandom::pointer m_rng;
    std::size_t m_dropped = 0;
    std::size_t m_events = 0;
};

}  // namespace Tarvel

#endif
