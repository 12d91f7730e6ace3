/// ImpactTransform: groups the impact positions of a wire pitch, fetches each
/// group's sampled charge and convolves it with the group's field responses by
/// two-dimensional FFT. Mirror-image groups share one complex transform: the
/// first of a pair rides in the real part, its mirror (wire axis reversed) in
/// the imaginary part.
#include "TarvelDuvIdoriv/ImpactTransform.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/FFTBestLength.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <utility>

double g_get_charge_vec_time = 0.0;

using namespace Tarvel;

namespace DuvIdoriv {

namespace {

using response_map_t = std::map<int, IImpactResponse::pointer>;

/// The wire x tick window of the signal matrix, half open on both axes.
struct Window {
    int start_ch, end_ch, start_tick, end_tick;

    /// Raise unless charge entry (wire, tick) lies inside the window; binning
    /// it anyway would write outside the matrix or lose charge.
    void check(int wire, int tick) const
    {
        if (wire >= start_ch && wire < end_ch && tick >= start_tick && tick < end_tick) return;
        TARVEL_THROW(IndexError() << errmsg{
                         "charge entry outside the signal window: wire " + std::to_string(wire) +
                         ", tick " + std::to_string(tick) + " not in wires [" +
                         std::to_string(start_ch) + ", " + std::to_string(end_ch) + ") x ticks [" +
                         std::to_string(start_tick) + ", " + std::to_string(end_tick) + ")"});
    }
};

/// Free a consumed charge list, storage included, to bound peak memory while
/// the large matrices exist.
void release(std::vector<charge_record_t>& list) { std::vector<charge_record_t>().swap(list); }

/// An empty (reversed) bin range collapses onto its first bin so the window
/// keeps a sane, non-negative size.
std::pair<int, int> ordered(std::pair<int, int> range)
{
    range.second = std::max(range.first, range.second);
    return range;
}

/// One group's responses laid out for circular convolution, transformed along
/// ticks and then along wires: row d holds the response at wire offset d,
/// negative offsets wrap to the bottom rows. A response longer than the tick
/// window is cut at ncols, a shorter one zero-filled.
array_xxc response_matrix(const response_map_t& responses, int nrows, int ncols)
{
    array_xxc resp = array_xxc::Zero(nrows, ncols);
    for (const auto& [offset, response] : responses) {
        const realseq_t full = Waveform::idft(response->spectrum());
        realseq_t wave(ncols, 0.0f);
        std::copy_n(full.begin(), std::min<std::size_t>(ncols, full.size()), wave.begin());
        const compseq_t spec = Waveform::dft(wave);
        const int row = offset >= 0 ? offset : nrows + offset;
        for (int col = 0; col < ncols; ++col) resp(row, col) = spec[col];
    }
    return Array::dft_cc(resp, 1);
}

}  // namespace

ImpactTransform::ImpactTransform(IPlaneImpactResponse::pointer pir, BinnedDiffusion_transform& bd)
    : m_pir(std::move(pir)), m_bd(bd), log(Log::logger("sim"))
{
    const double pitch = m_pir->pitch();
    const double impact = m_pir->impact();
    const int nwires = m_pir->nwires();
    // The window divides by the impact bins per pitch, so at least one is needed.
    if (!(impact > 0.0 && pitch / impact >= 0.5)) {
        TARVEL_THROW(ValueError() << errmsg{"impact spacing does not fit the wire pitch: impact " +
                                            std::to_string(impact) + ", pitch " +
                                            std::to_string(pitch)});
    }
    m_num_group = int(std::round(pitch / impact)) + 1;
    m_num_pad_wire = int(std::round((nwires - 1) * 0.5));

    for (int group = 0; group < m_num_group; ++group) {
        // Both edge groups (at -pitch/2 and +pitch/2) lean towards the wire centre.
        const double nudge = group + 1 < m_num_group ? 1e-9 : -1e-9;
        const double rel_cen_imp_pos = -pitch / 2 + group * impact + nudge;
        m_vec_impact.push_back(int(std::round(rel_cen_imp_pos / impact)));

        response_map_t responses;
        for (int j = 0; j < nwires; ++j) {
            const int offset = j - m_num_pad_wire;
            const double relpitch = rel_cen_imp_pos - offset * pitch;
            auto response = m_pir->closest(relpitch);
            if (!response) {
                TARVEL_THROW(ValueError() << errmsg{
                                 "no impact response for group " + std::to_string(group) +
                                 " at wire offset " + std::to_string(offset) +
                                 " (relative pitch " + std::to_string(relpitch) + ")"});
            }
            responses[offset] = std::move(response);
        }
        m_vec_map_resp.push_back(std::move(responses));
        m_vec_vec_charge.emplace_back();
    }

    std::cout << "qorm: m_vec_impact: ";
    for (int imp : m_vec_impact) std::cout << imp << " ";
    std::cout << std::endl;
    const double fetch_start = omp_get_wtime();
    m_bd.get_charge_matrix_kokkos(m_vec_vec_charge, m_vec_impact);
    g_get_charge_vec_time += omp_get_wtime() - fetch_start;
    log->debug("ImpactTransform::ImpactTransform() : get_charge_vec() Total running time : {}",
               g_get_charge_vec_time);

    // Window: one wire and tick before the reached range, two after, even widths.
    const double nsigma = m_bd.get_nsigma();
    const auto impact_range = ordered(m_bd.impact_bin_range(nsigma));
    const auto time_range = ordered(m_bd.time_bin_range(nsigma));
    const double bins_per_pitch = m_num_group - 1;
    const int start_ch = int(std::floor(impact_range.first / bins_per_pitch)) - 1;
    int end_ch = int(std::ceil(impact_range.second / bins_per_pitch)) + 2;
    if ((end_ch - start_ch) % 2 == 1) ++end_ch;
    const int start_tick = time_range.first - 1;
    int end_tick = time_range.second + 2;
    if ((end_tick - start_tick) % 2 == 1) ++end_tick;

    // Padding gives the circular convolution room for the response's reach.
    const int ntotal_wires = int(fft_best_length(end_ch - start_ch + 2 * m_num_pad_wire, true));
    const int npad_wire = (ntotal_wires - (end_ch - start_ch)) / 2;
    m_start_ch = start_ch - npad_wire;
    m_end_ch = end_ch + npad_wire;
    const int nrows = m_end_ch - m_start_ch;

    const auto central = m_pir->closest(0.0);
    if (!central) {
        TARVEL_THROW(ValueError() << errmsg{"no impact response at relative pitch 0 for the tick "
                                            "padding"});
    }
    const int npad_time = central->waveform_pad();
    const int ntotal_ticks = int(fft_best_length(end_tick - start_tick + npad_time, false));
    m_start_tick = start_tick;
    m_end_tick = start_tick + ntotal_ticks;
    const int ncols = ntotal_ticks;
    const Window window{m_start_ch, m_end_ch, m_start_tick, m_end_tick};

    array_xxc acc_data_f_w = array_xxc::Zero(nrows, ncols);

    // Group i pairs with its mirror nlists-1-i; an odd count leaves the middle
    // group, its own mirror image, for a real-input transform of its own.
    const int nlists = int(m_vec_vec_charge.size());
    const int npairs = nlists / 2;
    std::cout << "qorm: m_vec_vec_charge.size(): " << nlists << std::endl;

    for (int i = 0; i < npairs; ++i) {
        const int ii = nlists - 1 - i;
        auto& charges = m_vec_vec_charge.at(i);
        auto& mirror_charges = m_vec_vec_charge.at(ii);
        std::cout << "qorm: one matrix: " << "{ " << start_ch << ", " << end_ch << " }, "
                  << npad_wire << " " << "{ " << m_start_tick << ", " << m_end_tick << " } "
                  << charges.size() << "\n";

        array_xxc c_data = array_xxc::Zero(nrows, ncols);
        for (const auto& [wire, tick, charge] : charges) {
            window.check(wire, tick);
            c_data(wire - m_start_ch, tick - m_start_tick) += complex_t(float(charge), 0.0f);
        }
        release(charges);
        for (const auto& [wire, tick, charge] : mirror_charges) {
            window.check(wire, tick);
            c_data(m_end_ch - 1 - wire, tick - m_start_tick) += complex_t(0.0f, float(charge));
        }
        release(mirror_charges);

        c_data = Array::dft_cc(Array::dft_cc(c_data, 0), 1);
        c_data *= response_matrix(m_vec_map_resp.at(i), nrows, ncols);
        acc_data_f_w += Array::idft_cc(c_data, 1);
    }

    if (nlists % 2 == 1) {
        const int middle = npairs;
        auto& charges = m_vec_vec_charge.at(middle);
        array_xxf data_t_w = array_xxf::Zero(nrows, ncols);
        for (const auto& [wire, tick, charge] : charges) {
            window.check(wire, tick);
            float& cell = data_t_w(wire - m_start_ch, tick - m_start_tick);
            cell = float(double(cell) + charge);
            std::cout << " channel: " << wire << " tick: " << tick << " charge: " << charge << '\n';
        }
        std::cout << std::flush;
        release(charges);

        array_xxc data_f_w = Array::dft_cc(Array::dft_rc(data_t_w, 0), 1);
        data_f_w *= response_matrix(m_vec_map_resp.at(middle), nrows, ncols);
        acc_data_f_w += Array::idft_cc(data_f_w, 1);
    }

    // One inverse along ticks serves every group; the reversed imaginary part
    // undoes the wire reversal of the mirror groups.
    acc_data_f_w = Array::idft_cc(acc_data_f_w, 0);
    m_decon_data = acc_data_f_w.real() + acc_data_f_w.imag().colwise().reverse();

    log->debug("ImpactTransform: # of channels: {} # of ticks: {}", m_decon_data.rows(),
               m_decon_data.cols());
}

ImpactTransform::~ImpactTransform() = default;

realseq_t ImpactTransform::waveform(int iwire) const
{
    const int nsamples = m_bd.tbins().nbins();
    realseq_t wave(nsamples, 0.0f);
    if (iwire < m_start_ch || iwire >= m_end_ch) return wave;

    const int row = iwire - m_start_ch;
    const int first = std::max(0, m_start_tick);
    const int last = std::min(nsamples, m_end_tick);
    for (int tick = first; tick < last; ++tick) wave[tick] = m_decon_data(row, tick - m_start_tick);
    return wave;
}

}  // namespace DuvIdoriv
