/// Charge created between an anode face's response plane and its wires.
///
/// The drift to the anode moves every depo to its face's response plane, also
/// one made nearer the wires, whose time it sets back by the drift it did not
/// do (Tarvel::Drifter: the moved depo's prior() is the depo as made). Such
/// charge induces on each plane only what it induces from its creation on:
/// per impact position the part of the plane's field response after a charge
/// from the response plane passes the creation point (for a plane it has
/// already passed, only the tail), shaped by the electronics from then on,
/// and nothing before it existed (IPlaneImpactResponse::created_at()).
///
/// It is sampled as every depo is, in a binned diffusion of its own at its
/// creation time (its Gaussian in pitch and time, fluctuation, impact
/// positions and the rules at the plane's and the window's edges), and each
/// depo's charge is convolved directly with the cut responses of its height,
/// the sum added to the plane's signal. The frame's truth holds its charge on
/// the planes it passes (created farther from the collection plane than the
/// plane's wires), at its creation ticks, and none on the planes it never
/// passes.
#ifndef TARVELDUVIDORIV_CREATEDCHARGE_H
#define TARVELDUVIDORIV_CREATEDCHARGE_H

#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"
#include "TarvelDuvIdoriv/ImpactTransform.h"

#include "Tarvel/IAnodeFace.h"
#include "Tarvel/IDepo.h"
#include "Tarvel/IFrame.h"
#include "Tarvel/IPlaneImpactResponse.h"
#include "Tarvel/IWire.h"
#include "Tarvel/Waveform.h"

#include <optional>
#include <unordered_map>
#include <vector>

namespace DuvIdoriv {

/// Where and when, relative to the drift, a depo was created.
struct Creation {
    double height;      ///< above the collection plane
    double drift_time;  ///< its creation time less its time at the response plane
};

/// Where `depo` was created, when it is charge moved back to `face`'s
/// response plane from nearer the wires: a depo on the response plane whose
/// prior() has its y and z and lies between the response plane and the wires
/// (or behind them). None for every other depo, so that depos not drifted
/// that way keep the ordinary path.
std::optional<Creation> creation_inside(const Tarvel::IDepo& depo, const Tarvel::IAnodeFace& face);

/// A plane's height above its face's collection plane.
double plane_height(const Tarvel::IWirePlane& plane, const Tarvel::IAnodeFace& face);

/// The depo as it was created: its prior()'s time, its own position, charge
/// and extents, so that it is sampled onto the plane as the moved one would
/// be, at the time it came to be.
Tarvel::IDepo::pointer at_creation(const Tarvel::IDepo& depo);

/// The signal of one plane's created charge, per wire, over readout ticks.
class CreatedChargeSignal {
public:
    /// For a plane `height` above the collection plane with `nwires` wires
    /// and a readout of `nticks` ticks.
    CreatedChargeSignal(Tarvel::IPlaneImpactResponse::pointer pir, double height, int nwires, int nticks);

    /// Sample the records of `bindiff` (created depos at their creation, each
    /// one's creation in `creations`) and add each one's direct convolution
    /// with the responses of its height; `truth`, when given, gains the charge
    /// of the depos that pass this plane, on the channels of `wires`.
    ///
    /// A response that cannot give created responses (one read from a file,
    /// with no field solution behind it) gives its own waveforms from the tick
    /// nearest the depo's drift time on, time zero there: cut where a charge
    /// from the response plane at the drift's uniform speed reaches the
    /// creation point, after the electronics rather than before it. Returns
    /// whether any depo took that approximation.
    bool convolve(BinnedDiffusion_transform& bindiff,
                  const std::unordered_map<const Tarvel::IDepo*, Creation>& creations,
                  const Tarvel::IWire::vector& wires, Tarvel::IFrame::Truth* truth);

    /// Add wire's signal to its window waveform of readout ticks starting at
    /// `first`, widening the window where the signal reaches beyond it.
    void add_to(int wire, int& first, Tarvel::realseq_t& wave) const;

private:
    /// One depo's signal over the wires and ticks it reaches.
    struct Window;
    /// The direct convolution of one depo's charge, sorted per impact group,
    /// with its responses.
    Window window_of(const charge_lists_t& lists, Tarvel::ICreatedImpactResponses& responses) const;
    /// Add a depo's signal to the wires'.
    void add(const Window& window);

    /// One wire's signal: ticks first, first + 1, ...
    struct Row {
        int first = 0;
        std::vector<double> samples;
    };
    Tarvel::IPlaneImpactResponse::pointer m_pir;
    std::vector<ImpactTransform::ImpactGroup> m_groups;
    int m_npad;  ///< wires a response reaches on each side
    double m_height;
    int m_nticks;
    std::vector<Row> m_rows;
};

}  // namespace DuvIdoriv

#endif
