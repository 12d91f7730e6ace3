// Electronics noise drawn in the frequency domain and added to every channel.
#include "Tarvel/Gen/AddNoise.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/FFTBestLength.h"
#include "Tarvel/Logging.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/ParallelErrors.h"
#include "Tarvel/SimpleFrame.h"
#include "Tarvel/SimpleTrace.h"
#include "Tarvel/Gen/ChannelPlanes.h"
#include "Tarvel/Gen/DenseFrame.h"
#include "Tarvel/Gen/Digitizer.h"

#include "NoiseStream.h"

#include <fmt/format.h>

#include <cmath>

namespace Tarvel {

namespace {

// Per sample, noise of RMS r drawn over n samples reaches at most about
// 7 n r in a bin of its spectrum and 7 n^2 r in the transform's sums; below
// this RMS, in mV, those stay inside float for any frame length an int holds.
constexpr double max_rms = 1e15;

/// n samples of the stream's noise, bins of mean moduli scale * means[k];
/// spec, of n bins, is the caller's scratch.
realseq_t noise_of(const NoiseStream& stream, const std::vector<double>& means, double scale, compseq_t& spec)
{
    stream.spectrum(means, scale, spec);
    // The inverse divides by n; the amplitudes are those of the unnormalised DFT.
    return Waveform::idft(spec);
}

/// The block of `group` consecutive channel numbers holding the channel, also below 0.
int block_of(int channel, int group)
{
    return channel >= 0 ? channel / group : -((-channel - 1) / group) - 1;
}

}  // namespace

Configuration AddNoise::default_configuration() const
{
    Configuration cfg;
    cfg["anode"] = m_anode_tn;
    cfg["rng"] = m_rng_tn;
    cfg["nticks"] = m_nticks;
    cfg["spectra"] = m_spectra;
    cfg["rms"] = json_array(m_rms);
    cfg["rms_unit"] = m_rms_unit;
    cfg["adc_per_mv"] = m_adc_per_mv;
    cfg["shaping"] = m_shaping;
    cfg["coherent_group"] = m_coherent_group;
    cfg["coherent_fraction"] = m_coherent_fraction;
    return cfg;
}

void AddNoise::configure(const Configuration& cfg)
{
    m_anode_tn = get(cfg, "anode", m_anode_tn);
    m_rng_tn = get(cfg, "rng", m_rng_tn);
    m_nticks = checked_count(cfg, "nticks", m_nticks, "AddNoise");
    m_spectra = get(cfg, "spectra", m_spectra);
    m_rms_unit = get(cfg, "rms_unit", m_rms_unit);
    m_adc_per_mv = checked_number(cfg, "adc_per_mv", m_adc_per_mv, false, "AddNoise");
    m_shaping = checked_number(cfg, "shaping", m_shaping, false, "AddNoise");
    m_coherent_group = checked_count(cfg, "coherent_group", m_coherent_group, "AddNoise");
    m_coherent_fraction = checked_number(cfg, "coherent_fraction", m_coherent_fraction, true, "AddNoise");
    if (m_rms_unit != "mV" && m_rms_unit != "ADC") {
        TARVEL_THROW(ValueError() << errmsg{"AddNoise: \"rms_unit\" must be \"mV\" or \"ADC\", got \"" +
                                            m_rms_unit + "\""});
    }
    if (m_anode_tn.empty()) {
        TARVEL_THROW(ValueError() << errmsg{"AddNoise: \"anode\" (type:name of the anode) is required"});
    }
    m_anode = Factory::find_tn<IAnodePlane>(m_anode_tn);
    require_frame_size(m_anode.get(), m_anode_tn, m_nticks, "AddNoise");
    m_planes = channel_planes(*m_anode);
    const int nplanes = max_planes(*m_anode);
    m_rms = plane_values(cfg, "rms", m_rms, m_spectra.empty() ? nplanes : 0, "AddNoise");

    if (m_spectra.empty()) {
        std::vector<double> rms_mv = m_rms;
        if (m_rms_unit == "ADC") {
            for (double& r : rms_mv) r /= m_adc_per_mv;
        }
        m_model = std::make_unique<NoiseModel>(NoiseModel::shaped(rms_mv, m_shaping));
        for (std::size_t p = 0; p < rms_mv.size(); ++p) {
            require_representable(int(p), rms_mv[p], fmt::format("\"rms\"[{}] = {:g} {}", p, m_rms[p], m_rms_unit));
        }
    }
    else {
        m_model = std::make_unique<NoiseModel>(NoiseModel::from_file(m_spectra));
        if (m_model->nplanes() != nplanes) {
            TARVEL_THROW(ValueError() << errmsg{fmt::format("AddNoise: noise file {} has spectra of {} planes, but the "
                                                            "anode has {} planes in a face",
                                                            m_spectra, m_model->nplanes(), nplanes)});
        }
    }
    m_rng = Factory::find_tn<IRandom>(m_rng_tn);
}

void AddNoise::require_representable(int plane, double rms, const std::string& origin) const
{
    const auto check = [](double value, const std::string& what) {
        if (value <= max_rms) return;
        TARVEL_THROW(ValueError() << errmsg{fmt::format("AddNoise: {} has an RMS of {:.3g} mV, above the {:g} mV "
                                                        "whose noise float samples can hold",
                                                        what, value, max_rms)});
    };
    check(rms, fmt::format("the noise of plane {} ({})", plane, origin));
    if (m_coherent_group > 0) {
        check(rms * m_coherent_fraction, fmt::format("the coherent noise of plane {} (\"coherent_fraction\" {:g} "
                                                     "times the noise of {})",
                                                     plane, m_coherent_fraction, origin));
    }
}

bool AddNoise::operator()(const input_pointer& in, output_pointer& out)
{
    if (!in) {
        out = nullptr;
        return true;
    }
    if (!m_model) {
        TARVEL_THROW(RuntimeError() << errmsg{"AddNoise: called before a successful configure"});
    }
    if (is_digitized(*in)) {
        TARVEL_THROW(ValueError() << errmsg{fmt::format("AddNoise: frame {} is already in ADC counts; noise is added "
                                                        "in mV, before the Digitizer",
                                                        in->ident())});
    }
    DenseFrame dense = dense_frame(*in, m_anode.get(), m_anode_tn, m_nticks, "AddNoise");
    auto log = Log::logger("sim");
    if (dense.nticks == 0) {
        log->debug("AddNoise: frame {} reaches no tick and \"nticks\" is 0: passed without noise", in->ident());
        out = in;
        return true;
    }
    const std::size_t nticks = std::size_t(dense.nticks);
    const int n = int(fft_best_length(nticks));
    std::vector<std::vector<double>> spectra;
    for (int p = 0; p < max_planes(*m_anode); ++p) {
        spectra.push_back(m_model->amplitudes(p, n, in->tick()));
        // A file's noise is known at the frame's length; the shaped noise's at configure.
        if (!m_spectra.empty()) {
            require_representable(p, NoiseModel::rms(spectra.back(), n),
                                  fmt::format("\"spectra\" {} over {} ticks, in frame {}", m_spectra, n, in->ident()));
        }
    }

    // Each stream's noise depends on the key, the frame and the stream alone: the
    // streams are drawn in parallel, and every row gets its incoherent noise
    // before its block's, whatever the thread count.
    const std::uint64_t key = draw_key(*m_rng);
    const int frame = in->ident();
    const auto add = [&](std::size_t row, const realseq_t& noise) {
        float* samples = dense.samples.data() + row * nticks;
        for (std::size_t t = 0; t < nticks; ++t) samples[t] += noise[t];
    };
    const auto means = [&](std::size_t row) -> const std::vector<double>& {
        return spectra[std::size_t(m_planes.at(dense.channels[row]))];
    };
    // The first row of each block and one past the last; rows are in increasing
    // channel order, so a block's rows are consecutive.
    std::vector<std::size_t> block_rows;
    if (m_coherent_group > 0 && m_coherent_fraction > 0) {
        for (std::size_t row = 0; row < dense.channels.size(); ++row) {
            if (row == 0 || block_of(dense.channels[row], m_coherent_group) !=
                                block_of(dense.channels[row - 1], m_coherent_group)) {
                block_rows.push_back(row);
            }
        }
        block_rows.push_back(dense.channels.size());
    }
    const std::ptrdiff_t nrows = std::ptrdiff_t(dense.channels.size());
    const std::ptrdiff_t nblocks = block_rows.empty() ? 0 : std::ptrdiff_t(block_rows.size()) - 1;
    ITrace::vector traces(dense.channels.size());
    ParallelErrors errors;
#pragma omp parallel
    {
        compseq_t spec(static_cast<std::size_t>(n));  // this thread's scratch
#pragma omp for schedule(dynamic, 4)
        for (std::ptrdiff_t row = 0; row < nrows; ++row) {
            errors.run([&] {
                const NoiseStream stream{key, frame, NoiseStream::Kind::channel, dense.channels[std::size_t(row)]};
                add(std::size_t(row), noise_of(stream, means(std::size_t(row)), 1.0, spec));
            });
        }
#pragma omp for schedule(dynamic, 4)
        for (std::ptrdiff_t b = 0; b < nblocks; ++b) {
            errors.run([&] {
                const std::size_t first = block_rows[std::size_t(b)], end = block_rows[std::size_t(b) + 1];
                const NoiseStream stream{key, frame, NoiseStream::Kind::block,
                                         block_of(dense.channels[first], m_coherent_group)};
                const realseq_t shared = noise_of(stream, means(first), m_coherent_fraction, spec);
                for (std::size_t row = first; row < end; ++row) add(row, shared);
            });
        }
        // The loops above end in a barrier: every row's noise is in.
#pragma omp for schedule(dynamic, 4)
        for (std::ptrdiff_t row = 0; row < nrows; ++row) {
            errors.run([&] {
                const auto first = dense.samples.begin() + row * std::ptrdiff_t(nticks);
                traces[std::size_t(row)] = std::make_shared<SimpleTrace>(
                    dense.channels[std::size_t(row)], 0, ITrace::ChargeSequence(first, first + std::ptrdiff_t(nticks)));
            });
        }
    }
    errors.rethrow();
    require_finite(dense, in->ident(), "AddNoise", "the sample with noise");
    out = std::make_shared<SimpleFrame>(in->ident(), in->time(), std::move(traces), in->tick(), in->masks(),
                                        in->truth());
    log->debug("AddNoise: frame {}: noise on {} channels x {} ticks", in->ident(), dense.channels.size(), nticks);
    return true;
}

}  // namespace Tarvel

TARVEL_FACTORY(AddNoise, Tarvel::AddNoise, Tarvel::IFrameFilter, Tarvel::IConfigurable)
