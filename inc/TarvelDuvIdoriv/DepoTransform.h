/// "DuvIdorivDepoTransform": one depo set in, one frame of per-wire traces out,
/// for every sensitive face and wire plane of the configured anode.
///
/// Each sensitive face takes the depos inside its sensitive box (a depo inside
/// two boxes is simulated on both faces). On each wire plane of the face every
/// depo that modify_depo() keeps becomes a Gaussian in time x pitch holding the
/// magnitude of its charge, its time width the depo's longitudinal extent
/// divided by "drift_speed", its pitch width the transverse extent, cut at
/// "nsigma". The depos are sampled in batches on the Kokkos execution space,
/// grouped by impact position and convolved with the plane's responses; each
/// wire with signal gives one trace, cut to the span from its first to its
/// last non-zero tick. The frame has the readout's start time and tick, and
/// its values are in the units of the responses times electrons.
///
/// Configuration ("DuvIdorivDepoTransform"); host units (mm, ns). A number
/// left out keeps its current value (the default until a configure sets it);
/// the names are needed at every configure and "fluctuate" is false unless given:
///   "anode"               "type:name" of the IAnodePlane, required.
///   "pirs"                "type:name" of one IPlaneImpactResponse per wire
///                         plane, in the order of each face's planes (at
///                         least as many as a face has); required, not empty.
///   "nsigma"              half-width of each depo's window in sigmas, on both
///                         axes, default 3.
///   "fluctuate"           spread each depo's charge over its bins as a
///                         random draw of its electrons would, keeping the
///                         total, default false: with "fixed" deviates each
///                         bin's binomial in the normal approximation, then
///                         rescaled to the total; with "per-event" deviates a
///                         multinomial draw of the depo's whole electrons,
///                         exact (whole electrons per bin) when no bin's count
///                         has a variance above 25, else in the normal
///                         approximation with the multinomial's covariance.
///   "rng"                 "type:name" of an IRandom, required and read only
///                         when fluctuating.
///   "deviates"            where the fluctuation's normal deviates come from:
///                         "fixed" (default): the plugin's buffer of deviates
///                         from two fixed seeds, the same for every plane and
///                         event (the source only switches fluctuation on), and
///                         depending on the thread count; "per-event": a
///                         counter-based generator (Philox4x32-10) keyed per
///                         plane and frame by a draw from "rng" and the plane's
///                         ident, so that fluctuation is a new draw per event
///                         (the app reseeds the source per event), frames are
///                         the same at any thread count and batch capacity,
///                         and no buffer is filled (the normal deviates in
///                         single precision).
///   "start_time"          start of the readout window, default 0. Depos
///                         reach the plane at their time at the response
///                         plane; charge created nearer the wires is
///                         simulated from its creation time (see below).
///   "readout_time"        length of the window, >= "tick", default 5 ms. The
///                         window is cut into int(readout_time / tick) equal
///                         ticks (fewer than 2^31), so a length that is not a
///                         whole number of ticks stretches them.
///   "tick"                sampling period, > 0, default 0.5 us.
///   "drift_speed"         electron drift speed, > 0, default 1 mm/us; turns
///                         longitudinal extents (lengths) into time widths.
///   "first_frame_number"  ident of the next frame, counted up by one per
///                         frame, default 0.
///   "truth"               frames carry, besides their traces, the charge
///                         laid onto the wires before the field response
///                         (IFrame::truth(): electrons per channel and tick,
///                         the sampled and, when fluctuating, fluctuated
///                         charge the convolution starts from, summed over the
///                         impact positions of each wire), default false.
///   "frame_idents"        "count" (default): frames are numbered by that
///                         count; "event": each frame takes the ident of its
///                         depo set (the event number of the source), so that
///                         the frames of a job's shards keep their events'
///                         numbers.
/// A bad number or an empty "pirs" raises ValueError, a name that finds no
/// instance FactoryException; either leaves the component refusing depo sets
/// until a configure succeeds.
///
/// Configure also checks that the parts fit, naming both parts and both
/// values when they do not (ValueError): every face has at most as many planes
/// as "pirs" has responses; response i is the response of plane i (0, 1, 2 for
/// u, v, w); its wire pitch and impact spacing equal the plane's pitch and
/// impact binning, and its sampling period equals "tick" (all within a
/// relative 1e-6); a response that says where its time zero lies (a model
/// response's "start") starts at the face's response plane, within 1 um of
/// its distance from the collection plane; a response that says the plane
/// spacing it was computed for (a model response's "gap") was computed for
/// the spacing of every two neighbouring planes of the face (the planes' wire
/// positions along x, within 2 um). The Kokkos runtime must be running
/// (a "KokkosEnv" component made before this one), "nsigma" positive and
/// finite.
///
/// Each frame works in a workspace leased from the process's FrameWorkspacePool
/// (the buffers of every DepoTransform of the process, kept from frame to
/// frame), held for the whole frame; response spectra come from the process's
/// ResponseSpectraCache.
///
/// Charge created between a face's response plane and its wires (a depo the
/// drift moved back to the response plane, its prior() the depo as made; see
/// CreatedCharge.h) induces only what it induces from its creation on: per
/// plane the part of the response after a charge from the response plane
/// passes the creation point, nothing before. It is sampled at its creation
/// time by the same rules, convolved depo by depo with the responses of its
/// height, and its truth is on the planes it passes only. A response that
/// cannot cut its field response (read from a file) gives its own waveforms
/// from the tick at which a charge at the drift speed reaches the creation
/// point, with a warning once per configure.
///
/// A depo whose Gaussian (its nsigma interval) reaches beyond a plane's
/// impact range or the readout window keeps there only the Gaussian's share
/// within them. Each frame reports at info level, per plane, the depos that
/// fell wholly outside the readout window or the plane, those that fell
/// outside in part, and the charge beyond, and the depos outside every
/// sensitive face: charge is never lost without a word.
#ifndef TARVELDUVIDORIV_DEPOTRANSFORM_H
#define TARVELDUVIDORIV_DEPOTRANSFORM_H

#include "TarvelDuvIdoriv/FrameProfile.h"
#include "TarvelDuvIdoriv/FrameWorkspace.h"
#include "TarvelDuvIdoriv/ImpactTransform.h"

#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/IDepoFramer.h"
#include "Tarvel/IFrame.h"
#include "Tarvel/IPlaneImpactResponse.h"
#include "Tarvel/IRandom.h"
#include "Tarvel/Logging.h"
#include "Tarvel/Units.h"
#include "Tarvel/WirePlaneId.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace DuvIdoriv {

class DepoTransform : public Tarvel::IDepoFramer, public Tarvel::IConfigurable {
public:
    /// A 5 ms window of 0.5 us ticks from time 0, drift speed 1 mm/us, 3 sigma cut.
    DepoTransform();
    virtual ~DepoTransform();

    using Tarvel::IDepoFramer::operator();
    /// One frame of traces per depo set; a null set (end of stream) gives a null frame.
    bool operator()(const input_pointer& in, output_pointer& out) override;

    /// Resolve the anode, random source and plane responses and read the numbers.
    void configure(const Tarvel::Configuration& cfg) override;
    /// The keys with the current numbers; names empty, "fluctuate" false.
    Tarvel::Configuration default_configuration() const override;

    /// Per-plane hook applied to every depo before it is simulated on that plane;
    /// a null result leaves the depo out on that plane.
    virtual Tarvel::IDepo::pointer modify_depo(Tarvel::WirePlaneId wpid, Tarvel::IDepo::pointer depo);

    /// Where the time of the last frame went.
    const FrameProfile& last_frame_profile() const { return m_profile; }

    /// Relative tolerance of the pitch, impact spacing and tick checks.
    static constexpr double relative_tolerance = 1e-6;
    /// Tolerance of the response-plane distance check.
    static constexpr double distance_tolerance = 1e-3 * Tarvel::units::mm;
    /// Tolerance of the plane spacing check: each plane's position is known to
    /// distance_tolerance (a wire file keeps a plane's wire ends that close).
    static constexpr double spacing_tolerance = 2 * distance_tolerance;

private:
    /// Log msg as an error and raise it as a ValueError.
    [[noreturn]] void fail(const std::string& msg) const;
    /// The configure-time checks that the anode, the responses and the readout fit.
    void check_parts_fit() const;
    /// Refuse a response computed for planes "gap" apart on a face whose
    /// neighbouring planes are spaced otherwise (where names the face).
    void check_plane_spacing(const Tarvel::IAnodeFace& face, const std::string& where) const;
    /// Raise ValueError naming the plane when a wire has a sample that is not
    /// finite (first_bad_tick[i] >= 0: wire i's first such tick).
    void require_finite(Tarvel::WirePlaneId wpid, const Tarvel::IWire::vector& wires,
                        const std::vector<int>& first_bad_tick) const;
    /// Report the depos that no sensitive face took (on_a_face[i] zero).
    void report_outside_faces(const Tarvel::IDepo::vector& depos, const std::vector<char>& on_a_face) const;
    /// At the end of a stream: give back the pool's idle work buffers and the
    /// kept spectra of this simulation's plane responses.
    void release_work_memory() const;
    /// Add one plane's phases and window to the frame's profile.
    void add_to_profile(const ImpactTransform& transform, const SamplingTimes& times);
    /// Simulate every plane of one face in the frame's workspace and append
    /// its traces (and, when truth is given, its charge per wire and tick).
    void process_face(const Tarvel::IAnodeFace::pointer& face, const Tarvel::IDepo::vector& depos,
                      FrameWorkspace& workspace, Tarvel::ITrace::vector& traces,
                      Tarvel::IFrame::Truth* truth);
    /// Sort the truth by channel and tick, one entry per channel and tick.
    static void merge_truth(Tarvel::IFrame::Truth& truth);

    Tarvel::IAnodePlane::pointer m_anode;
    Tarvel::IRandom::pointer m_rng;
    /// "deviates": "per-event" (counter-based) rather than "fixed".
    bool m_per_event_deviates = false;
    /// "frame_idents": "event" (the depo set's ident) rather than "count".
    bool m_idents_from_events = false;
    /// "truth": frames carry the charge per wire and tick.
    bool m_truth = false;
    std::string m_anode_name;
    std::vector<Tarvel::IPlaneImpactResponse::pointer> m_pirs;
    std::vector<std::string> m_pir_names;
    /// Responses whose created charge took the uniform-speed cut, warned of once per configure.
    std::set<std::size_t> m_warned_uniform_cut;
    double m_start_time;
    double m_readout_time;
    double m_tick;
    double m_drift_speed;
    double m_nsigma;
    /// Ident of the next frame; wider than a frame ident so that the count cannot wrap.
    long long m_frame_count;
    Tarvel::logptr_t l;
    /// Set by the last configure() when it succeeded.
    bool m_configured = false;
    FrameProfile m_profile;
};

}  // namespace DuvIdoriv

#endif
