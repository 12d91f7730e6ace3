/// A depo source of straight tracks: every event carries the same depos.
///
/// Each track is cut into equal steps no longer than "step"; one point depo
/// sits at the centre of each step and carries the electrons that survive
/// recombination: dE * R / W with dE = dE/dx * step length, W = 23.6 eV and the
/// modified Box model
///     R = ln(A + B' dE/dx) / (B' dE/dx),   B' = B / (density * efield).
/// Depo charges are negative (electrons). Events are numbered 0, 1, 2, ...;
/// after the last one the source emits an empty pointer (end of stream).
///
/// Configuration ("TrackDepos"); host units (mm, ns, MeV) unless said otherwise:
///   "tracks"   array of tracks, each either {"start": [x, y, z], "end": [x, y, z]}
///              or {"start": [x, y, z], "direction": [dx, dy, dz], "length": L}
///              (the direction need not be a unit vector); a track may carry its
///              own "time" and "dedx". Default: none.
///   "time"     time of the tracks, default 0.
///   "dedx"     energy loss per length, > 0, default 2.1 MeV/cm (0.21).
///   "step"     longest spacing of depos along a track, > 0, default 1 mm.
///   "nevents"  number of events, >= 0, default 1.
///   "recombination"  the Box model's parameters in their customary units:
///     "A"        dimensionless, default 0.930.
///     "B"        in (kV/cm)(g/cm^2)/MeV, default 0.212.
///     "efield"   drift field in kV/cm, default 0.5.
///     "density"  liquid density in g/cm^3, default 1.396.
/// A bad value raises ValueError naming the key (and track) and the value.
#ifndef TARVEL_TRACKDEPOS_H
#define TARVEL_TRACKDEPOS_H

#include "Tarvel/IConfigurable.h"
#include "Tarvel/IDepoSetSource.h"
#include "Tarvel/Units.h"

namespace Tarvel {

class TrackDepos : public IDepoSetSource, public IConfigurable {
public:
    /// Energy per electron-ion pair in liquid argon.
    static constexpr double w_ion = 23.6 * units::eV;

    Configuration default_configuration() const override;
    void configure(const Configuration& cfg) override;

    /// The next event, then one empty pointer; false once that was given.
    bool operator()(output_pointer& out) override;

    /// The depos of every event, in track order, each track from its start.
    const IDepo::vector& depos() const { return m_depos; }

private:
    /// Fraction of the ionisation electrons that escape recombination.
    double recombination(double dedx) const;
    void add_track(const Configuration& track, int index, IDepo::vector& depos) const;

    Configuration m_tracks{Json::arrayValue};
    double m_time = 0;
    double m_dedx = 2.1 * units::MeV / units::cm;
    double m_step = 1 * units::mm;
    int m_nevents = 1;
    double m_box_a = 0.930;
    double m_box_b = 0.212;
    double m_efield = 0.5;
    double m_density = 1.396;

    IDepo::vector m_depos;
    int m_count = 0;
    bool m_ended = false;
};

}  // namespace Tarvel

#endif
