// Point depos along straight tracks with modified-Box recombination.
#include "Tarvel/Gen/TrackDepos.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/DepoChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/Logging.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/SimpleDepo.h"
#include "Tarvel/SimpleDepoSet.h"

#include <fmt/format.h>

#include <cmath>

namespace Tarvel {

namespace {

// Guards against a "step" far too small for its track.
constexpr double max_steps_per_track = 1e7;

[[noreturn]] void bad_value(const std::string& key, const std::string& why,
                            const Configuration& value)
{
    TARVEL_THROW(ValueError() << errmsg{"TrackDepos: \"" + key + "\" " + why + ", got " +
                                        to_json(value, false)});
}

// A key absent from the track arrives as a null value, which is not an array, so a missing "start"
// is reported here too.
Vector vector_of(const Configuration& value, const std::string& key)
{
    if (!value.isArray() || value.size() != 3) bad_value(key, "must be an array of 3 numbers", value);
    Vector v;
    for (int i = 0; i < 3; ++i) v[i] = convert<double>(value[i], key);
    return v;
}

// The comparison is negated so that NaN fails as well. The default is checked like a given value,
// so a default of 0 makes the key required. The prefix goes only into the message, not into the
// lookup.
double positive(const Configuration& cfg, const std::string& key, double def,
                const std::string& prefix = "")
{
    const double value = get(cfg, key, def);
    if (!(value > 0) || !std::isfinite(value)) {
        bad_value(prefix + key, "must be a positive number", Configuration(value));
    }
    return value;
}

}  // namespace

Configuration TrackDepos::default_configuration() const
{
    Configuration cfg;
    cfg["tracks"] = m_tracks;
    cfg["time"] = m_time;
    cfg["dedx"] = m_dedx;
    cfg["step"] = m_step;
    cfg["nevents"] = m_nevents;
    cfg["recombination"]["A"] = m_box_a;
    cfg["recombination"]["B"] = m_box_b;
    cfg["recombination"]["efield"] = m_efield;
    cfg["recombination"]["density"] = m_density;
    return cfg;
}

// A key left out keeps the member's present value, so a second call with a partial configuration
// changes only what it names. The settings are read before the tracks because add_track uses them
// as defaults and for the step and recombination. Depos collect in a local list, so a rejected
// track leaves m_depos as it was.
void TrackDepos::configure(const Configuration& cfg)
{
    m_tracks = get(cfg, "tracks", m_tracks);
    if (!m_tracks.isArray()) bad_value("tracks", "must be an array of tracks", m_tracks);
    m_time = get(cfg, "time", m_time);
    m_dedx = positive(cfg, "dedx", m_dedx);
    m_step = positive(cfg, "step", m_step);
    m_nevents = get(cfg, "nevents", m_nevents);
    if (m_nevents < 0) bad_value("nevents", "must not be negative", m_nevents);
    m_box_a = positive(cfg, "recombination.A", m_box_a);
    m_box_b = positive(cfg, "recombination.B", m_box_b);
    m_efield = positive(cfg, "recombination.efield", m_efield);
    m_density = positive(cfg, "recombination.density", m_density);

    IDepo::vector depos;
    for (Json::ArrayIndex i = 0; i < m_tracks.size(); ++i) add_track(m_tracks[i], int(i), depos);
    m_depos = std::move(depos);
    // Starts the event sequence again from 0, also after an earlier one has ended.
    m_count = 0;
    m_ended = false;

    double charge = 0;
    for (const auto& d : m_depos) charge += d->charge();
    Log::logger("sim")->debug("TrackDepos: {} tracks give {} depos of {} electrons in total",
                              m_tracks.size(), m_depos.size(), -charge);
}

double TrackDepos::recombination(double dedx) const
{
    // B' = B / (density * efield) is in cm/MeV, so dE/dx goes in as MeV/cm.
    const double xi = m_box_b / (m_density * m_efield) * (dedx / (units::MeV / units::cm));
    // The fraction of charge that survives: for A = 1 and xi = 1 it is ln 2, about 0.69. It drops
    // to zero or below once A + xi is at most 1, as with A = 0.9 and xi = 0.05, hence the check.
    const double fraction = std::log(m_box_a + xi) / xi;
    if (!(fraction > 0)) {
        bad_value("dedx", "leaves no charge after recombination (R = " +
                              fmt::format("{}", fraction) + ")", dedx);
    }
    return fraction;
}

void TrackDepos::add_track(const Configuration& track, int index, IDepo::vector& depos) const
{
    const std::string where = "tracks[" + std::to_string(index) + "]";
    if (!track.isObject()) bad_value(where, "must be an object", track);
    require_known_keys(track, {"start", "end", "direction", "length", "time", "dedx"}, where);
    const Point start = vector_of(track["start"], where + ".start");
    const bool by_end = track.isMember("end");
    // Equal flags mean both forms or neither. A track with only one of "direction" and "length"
    // passes here and fails below, where the absent one is read.
    if (by_end == (track.isMember("direction") || track.isMember("length"))) {
        bad_value(where, "needs either \"end\" or both \"direction\" and \"length\"", track);
    }
    Vector axis;
    double length = 0;
    if (by_end) {
        axis = vector_of(track["end"], where + ".end") - start;
        length = axis.magnitude();
        if (!(length > 0)) bad_value(where + ".end", "must differ from \"start\"", track["end"]);
    }
    else {
        axis = vector_of(track["direction"], where + ".direction");
        if (!(axis.magnitude() > 0)) {
            bad_value(where + ".direction", "must not be zero", track["direction"]);
        }
        length = positive(track, "length", 0, where + ".");
    }
    // Only the direction of the axis is kept; the extent comes from length, so "direction" need
    // not be a unit vector.
    const Vector dir = axis.norm();
    const double time = get(track, "time", m_time);
    const double dedx = positive(track, "dedx", m_dedx, where + ".");

    // Small tolerance so that a length of a whole number of steps is not split once more.
    const double nsteps = std::max(1.0, std::ceil(length / m_step - 1e-9));
    // Must come before nsteps is cast to int and before any depo of the track is made.
    if (nsteps > max_steps_per_track) {
        bad_value("step", "gives more than " + std::to_string(int(max_steps_per_track)) +
                              " depos on track " + std::to_string(index), m_step);
    }
    // The step is shrunk to fit the track evenly: a length of 10 with a step of 3 gives 4 depos
    // 2.5 apart. A track shorter than the step gives one depo.
    const double ds = length / nsteps;
    const double energy = dedx * ds;
    // energy / w_ion is the number of electrons freed, of which the recombination fraction
    // remains; the sign is negative because they are electrons.
    const double charge = -energy * recombination(dedx) / w_ion;
    // Time and charge are the same for all depos of the track, so one probe at its start checks
    // them before the loop.
    if (const std::string fault = depo_fault(SimpleDepo(time, start, charge)); !fault.empty()) {
        bad_value(where + ".dedx", "gives depos whose " + fault, Configuration(dedx));
    }
    for (int i = 0; i < int(nsteps); ++i) {
        // Each depo sits at the middle of its step: with ds = 2.5 they lie at 1.25, 3.75, 6.25 and
        // 8.75 from the start.
        depos.push_back(std::make_shared<SimpleDepo>(time, start + dir * ((i + 0.5) * ds), charge,
                                                     nullptr, 0.0, 0.0, index, 0, energy));
    }
}

// Hands out the same depos once per event, numbered from 0, then a null set marking the end, then
// returns false without touching out. With nevents = 2 the calls give set 0, set 1, null, false;
// with nevents = 0 the first call gives null.
bool TrackDepos::operator()(output_pointer& out)
{
    if (m_ended) return false;
    if (m_count >= m_nevents) {
        out = nullptr;
        m_ended = true;
        return true;
    }
    out = std::make_shared<SimpleDepoSet>(m_count++, m_depos);
    return true;
}

}  // namespace Tarvel

TARVEL_FACTORY(TrackDepos, Tarvel::TrackDepos, Tarvel::IDepoSetSource, Tarvel::IConfigurable)
