/// Adds incoherent, and optionally coherent, electronics noise to frames.
///
/// Every channel of the anode gets its own noise waveform, drawn in the
/// frequency domain from the spectrum of its plane (NoiseModel): per bin a
/// Rayleigh-distributed modulus of the model's mean and a uniform phase (the
/// real bins 0 and n/2 a random sign), transformed back with the host's DFT.
/// With "coherent_group" N > 0 the channels c with the same c / N (blocks of N
/// consecutive channel numbers, as a front-end board reads them) also share one
/// waveform, drawn from the spectrum of the plane of the block's lowest channel
/// scaled by "coherent_fraction"; its power adds to the incoherent noise.
///
/// Output: the frame's ident, time, tick, masks and truth, with one trace per channel
/// of the anode from tick 0 over nticks ticks, the frame's own traces summed in
/// (samples outside [0, nticks) are left out). nticks is the configured
/// "nticks", or with 0 the frame's reached length, one past its last sample
/// (which varies from frame to frame when the simulation cuts its traces to the
/// ticks its charge reaches; the app sets "nticks" to the readout window of the
/// job's simulation unless the job gives it, so a job's frames are of one
/// size); a frame that reaches no tick then passes unchanged. The noise is
/// drawn over fft_best_length(nticks) samples and cut to nticks.
///
/// The deviates are counter-based (Philox4x32-10): the noise of a channel, and
/// the shared noise of a block, is a pure function of a 64-bit key, the frame's
/// ident and the channel (or the block). The key is drawn from the random source
/// "rng" once per frame (two uniform draws); in a job the app reseeds that source
/// per event, so the noise is fixed by the job's seed, the event and the channel
/// (for the same components drawing from that source before it). Channels and
/// blocks are drawn in parallel (OpenMP): the frame is the same at any thread
/// count. A frame already digitised is refused.
/// Noise float samples cannot hold, of an RMS above 1e15 mV per sample (the
/// incoherent noise of a plane, or its coherent part), is refused: at
/// configure for "rms", at the frame for "spectra"; so is a frame whose samples
/// are not finite once the noise is in.
/// An empty input (end of stream) passes through as an empty output.
///
/// Configuration ("AddNoise"):
///   "anode"              "type:name" of the IAnodePlane, required.
///   "rng"                "type:name" of the IRandom, default "Random".
///   "nticks"             ticks of the output traces, >= 0, default 0 (the frame's reached
///                        length; in a job, the simulation's readout window).
///   "spectra"            noise file (JSON, gzip-compressed when so; format in the README);
///                        default "": the shaped white noise of the electronics.
///   "rms"                with the shaped noise: the RMS per plane index, > 0, default [1.5, 1.5, 1.2].
///   "rms_unit"           unit of "rms": "mV" (default, the frames' unit) or "ADC".
///   "adc_per_mv"         ADC counts per mV turning an "ADC" RMS into mV, > 0, default 2.048
///                        (4096 counts over 2000 mV: 12 bits, as the Digitizer's default).
///   "shaping"            peaking time of the shaper of the shaped noise, default 2 us.
///   "coherent_group"     channels per block sharing a coherent waveform, >= 0, default 0 (none).
///   "coherent_fraction"  amplitude of the coherent waveform relative to the
///                        incoherent noise of its plane, >= 0, default 0.5.
#ifndef TARVEL_ADDNOISE_H
#define TARVEL_ADDNOISE_H

#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/IFrameFilter.h"
#include "Tarvel/IRandom.h"
#include "Tarvel/Units.h"
#include "Tarvel/Waveform.h"
#include "Tarvel/Gen/NoiseModel.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tarvel {

class AddNoise : public IFrameFilter, public IConfigurable {
public:
    Configuration default_configuration() const override;
    void configure(const Configuration& cfg) override;
    std::vector<std::string> input_file_keys() const override { return {"spectra"}; }

    bool operator()(const input_pointer& in, output_pointer& out) override;

private:
    /// ValueError unless noise of this RMS per sample (mV), and its coherent
    /// part, can be drawn in float samples; origin says where the RMS comes from.
    void require_representable(int plane, double rms, const std::string& origin) const;

    std::string m_anode_tn;
    std::string m_rng_tn = "Random";
    int m_nticks = 0;
    std::string m_spectra;
    std::vector<double> m_rms{1.5, 1.5, 1.2};
    std::string m_rms_unit = "mV";
    double m_adc_per_mv = 2.048;
    double m_shaping = 2 * units::us;
    int m_coherent_group = 0;
    double m_coherent_fraction = 0.5;

    IAnodePlane::pointer m_anode;
    IRandom::pointer m_rng;
    std::unordered_map<int, int> m_planes;  ///< channel -> plane index
    std::unique_ptr<NoiseModel> m_model;
};

}  // namespace Tarvel

#endif
