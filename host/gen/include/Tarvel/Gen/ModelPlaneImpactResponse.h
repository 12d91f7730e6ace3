/// "ModelPlaneImpactResponse": the response of one readout plane computed from
/// the wire geometry (see WireFieldModel.h) and convolved with the cold
/// electronics shaping (ColdElecResponse.h). No data files are needed.
///
/// The geometry is a stack of planes spaced by "gap", in the order electrons
/// meet them, one bias each; the last three are the readout planes u, v, w
/// (plane 0, 1, 2) and the last one collects. Waveforms are in millivolts per
/// electron of drifting charge, one sample per tick, time zero when the
/// electron is "start" above the collection plane: the anode's response plane.
/// The waveforms at +x and -x from the wire are equal to rounding, as the
/// convolution needs (see PlaneImpactResponse.h).
///
/// Keys (host units; defaults in brackets):
///   "plane"        readout plane index 0, 1 or 2 [0]
///   "pitch"        wire pitch [4.7 mm]
///   "gap"          distance between neighbouring planes [4.7 mm]
///   "mesh_gap"     distance from the last plane to the grounded mesh [4.7 mm]
///   "radius"       wire radius [0.075 mm]
///   "biases"       plane voltages in drift order [-665, -370, 0, 820 V]
///   "drift_field"  field far from the planes [500 V/cm]
///   "temperature"  liquid argon temperature in kelvin [87]
///   "start"        path start above the collection plane [100 mm]
///   "nneighbours"  wires on each side of the central one [10]
///   "tick"         sampling period of the waveforms [0.5 us]
///   "oversample"   field samples per tick before shaping [10]
///   "nticks"       waveform length in ticks; 0: as long as the response lasts [0]
///   "gain"         electronics gain at the peak [14 mV/fC]
///   "shaping"      electronics peaking time [2 us]
///
/// Configured responses are kept in the disk cache of ResponseCache.h, keyed
/// by every setting above, so only the first job with these settings computes them.
#ifndef TARVEL_MODELPLANEIMPACTRESPONSE_H
#define TARVEL_MODELPLANEIMPACTRESPONSE_H

#include "Tarvel/IConfigurable.h"
#include "Tarvel/IPlaneImpactResponse.h"
#include "Tarvel/Gen/PlaneImpactResponse.h"
#include "Tarvel/Gen/WireFieldModel.h"

#include <memory>
#include <mutex>

namespace Tarvel {

class ModelPlaneImpactResponse : public IPlaneImpactResponse, public IConfigurable {
public:
    ModelPlaneImpactResponse();

    Configuration default_configuration() const override;
    void configure(const Configuration& cfg) override;

    IImpactResponse::pointer closest(double relpitch) const override;
    int plane_ident() const override;
    double pitch() const override;
    double impact() const override;
    int nwires() const override;
    int nbins() const override;
    double tick() const override;
    /// The "start" distance.
    double start() const override;
    /// The "gap" distance.
    double gap() const override;

    /// Charge created `height` above the collection plane: from the field
    /// solution of this configuration (solved on first use, and only then,
    /// when the waveforms came from the disk cache), each impact cell's path
    /// cut where it comes down to the height, its charge after that point
    /// shaped with the electronics from the moment it is there. A height at
    /// or above "start" gives the plane's own waveforms (to rounding); charge
    /// created lower than a path comes (within three wire radii of the wire
    /// it ends on), or behind the collection plane, induces nothing.
    std::unique_ptr<ICreatedImpactResponses> created_at(double height) const override;
    /// The field solution of this configuration's geometry, shared by every
    /// plane of it (solved on first use).
    std::shared_ptr<const WireFieldSolution> field_solution() const;

    /// The per-impact-position waveforms (valid once configured).
    const PlaneResponseData& data() const;

private:
    const PlaneImpactResponse& response() const;

    Configuration m_cfg;
    std::shared_ptr<PlaneImpactResponse> m_response;
    /// The field solution and electronics behind created_at(), made on first use.
    mutable std::mutex m_shaping_mutex;
    mutable std::shared_ptr<const void> m_shaping;
};

/// The waveforms a configuration of ModelPlaneImpactResponse describes. The
/// field solution is computed once per geometry and shared by the planes; the
/// work runs on the OpenMP threads available, with results that do not depend
/// on how many there are.
PlaneResponseData model_plane_response(const Configuration& cfg);

}  // namespace Tarvel

#endif
