/// "DuvIdorivDepoTransform": one depo set in, one frame of per-wire traces out,
/// for every sensitive face and wire plane of the configured anode.
#ifndef TARVELDUVIDORIV_DEPOTRANSFORM_H
#define TARVELDUVIDORIV_DEPOTRANSFORM_H

#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/IDepoFramer.h"
#include "Tarvel/IPlaneImpactResponse.h"
#include "Tarvel/IRandom.h"
#include "Tarvel/Logging.h"
#include "Tarvel/WirePlaneId.h"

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

private:
    /// Simulate every plane of one face and append its traces.
    void process_face(const Tarvel::IAnodeFace::pointer& face, const Tarvel::IDepo::vector& depos,
                      Tarvel::ITrace::vector& traces);

    Tarvel::IAnodePlane::pointer m_anode;
    Tarvel::IRandom::pointer m_rng;
    std::vector<Tarvel::IPlaneImpactResponse::pointer> m_pirs;
    double m_start_time;
    double m_readout_time;
    double m_tick;
    double m_drift_speed;
    double m_nsigma;
    int m_frame_count;
    Tarvel::logptr_t l;
    /// Set by the last configure() when it succeeded.
    bool m_configured = false;
};

}  // namespace DuvIdoriv

#endif
