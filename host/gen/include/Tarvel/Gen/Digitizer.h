/// Turns frames in millivolts into ADC counts.
///
/// Per sample of a channel on plane p:
///     adc = clamp(round(baselines[p] + adc_per_mv * mV), 0, 2^bits - 1),
/// rounding to the nearest count with halves away from zero (899.5 -> 900,
/// -0.5 -> -1 before the clamp). The output has the frame's ident, time, tick
/// masks and truth, one trace per channel of the anode from tick 0 over nticks ticks
/// (a channel without signal reads its baseline), the counts as exact integers
/// in the float samples; nticks is the configured "nticks", or with 0 the
/// frame's reached length, one past its last sample (the app sets "nticks" to
/// the readout window of the job's simulation unless the job gives it). The mask label
/// digitized_mask marks the frame as ADC counts: it maps every channel to the
/// one tick range (0, nticks), half-open; the frame's baselines() give each
/// channel's baseline, for what reads the frame later (zero suppression in the
/// frame sink). A frame that already has it, and a
/// sample that is not finite, are refused. An empty input (end of stream)
/// passes through as an empty output.
///
/// Configuration ("Digitizer"):
///   "anode"       "type:name" of the IAnodePlane, required.
///   "adc_per_mv"  gain, ADC counts per mV, > 0, default 2.048 (4096 counts over 2000 mV).
///   "baselines"   pedestal per plane index in ADC counts, inside [0, 2^bits - 1],
///                 default [900, 900, 400] (induction planes bipolar, collection unipolar).
///   "bits"        ADC resolution, 1 to 15 (the counts must fit an int16), default 12.
///   "nticks"      ticks of the output traces, >= 0, default 0 (the frame's reached length;
///                 in a job, the simulation's readout window).
#ifndef TARVEL_DIGITIZER_H
#define TARVEL_DIGITIZER_H

#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/IFrameFilter.h"

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tarvel {

class Digitizer : public IFrameFilter, public IConfigurable {
public:
    /// The mask label of frames in ADC counts.
    static constexpr const char* digitized_mask = "digitized";

    Configuration default_configuration() const override;
    void configure(const Configuration& cfg) override;

    bool operator()(const input_pointer& in, output_pointer& out) override;

private:
    /// The count of a sample of mV millivolts on a plane of this baseline,
    /// top the largest count (max_count()).
    float count(double mV, double baseline, double top) const;
    /// The largest count, 2^bits - 1.
    double max_count() const { return std::ldexp(1.0, m_bits) - 1; }

    std::string m_anode_tn;
    double m_adc_per_mv = 2.048;
    std::vector<double> m_baselines{900, 900, 400};
    int m_bits = 12;
    int m_nticks = 0;

    IAnodePlane::pointer m_anode;
    std::unordered_map<int, int> m_planes;  ///< channel -> plane index
};

/// Whether the frame is marked as ADC counts by a Digitizer.
bool is_digitized(const IFrame& frame);

}  // namespace Tarvel

#endif
