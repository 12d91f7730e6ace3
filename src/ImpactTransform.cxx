/// ImpactTransform: groups the impact positions of a wire pitch, fetches each
/// group's sampled charge and convolves it with the group's field responses by
/// two-dimensional FFT: each group's charge grid is transformed (real to half
/// spectrum), multiplied by its cached response spectrum and summed, and one
/// inverse per plane gives the signal.
#include "TarvelDuvIdoriv/ImpactTransform.h"

#include "Tarvel/Diagnostics.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/FFTBestLength.h"
#include "Tarvel/RealDft2d.h"

#include <Kokkos_Core.hpp>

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

/// The responses each group's charge is convolved with: its own for the first
/// half of the groups and the middle one; for group n-1-i of the second half,
/// the mirror image of group i's (offset d taking the response at -d), so that
/// mirror-image groups see exactly mirrored responses.
group_responses_t convolution_responses(const group_responses_t& groups)
{
    const std::size_t n = groups.size();
    group_responses_t kernels(groups.begin(), groups.begin() + (n + 1) / 2);
    for (std::size_t g = (n + 1) / 2; g < n; ++g) {
        auto& mirrored = kernels.emplace_back();
        for (const auto& [offset, response] : groups[n - 1 - g]) mirrored[-offset] = response;
    }
    return kernels;
}

using host_range = Kokkos::RangePolicy<Kokkos::DefaultHostExecutionSpace>;

/// Zeros n floats of a host buffer.
void zero_fill(float* data, std::size_t n)
{
    Kokkos::parallel_for("ImpactTransform::zero_grid", host_range(0, n),
                         [=](const std::size_t i) { data[i] = 0.0f; });
}

/// acc = sum over groups g of spectrum_g * response_g, element by element,
/// the groups added in order; acc may be the first group's spectrum.
void multiply_accumulate(std::complex<float>* acc, const std::vector<float*>& grids,
                         const ResponseSpectra& responses, std::size_t n)
{
    std::vector<const std::complex<float>*> spectra, kernels;
    for (std::size_t g = 0; g < grids.size(); ++g) {
        spectra.push_back(reinterpret_cast<const std::complex<float>*>(grids[g]));
        kernels.push_back(responses.groups.at(g).data());
    }
    const auto* const* spec = spectra.data();
    const auto* const* kern = kernels.data();
    const std::size_t ngroups = grids.size();
    Kokkos::parallel_for("ImpactTransform::multiply_accumulate", host_range(0, n),
                         [=](const std::size_t i) {
                             std::complex<float> sum = 0;
                             for (std::size_t g = 0; g < ngroups; ++g) sum += spec[g][i] * kern[g][i];
                             acc[i] = sum;
                         });
}

/// The charge lists onto the grids, each list consumed as it goes, with the
/// lists' developer lines (the middle group's every entry among them).
void lay_lists_on_grids(charge_lists_t& lists, const ChargeGrids& target, int start_ch, int end_ch,
                        int npad_wire)
{
    const int nlists = int(lists.size());
    const int middle = nlists % 2 == 1 ? nlists / 2 : -1;
    std::cout << "qorm: m_vec_vec_charge.size(): " << nlists << std::endl;
    for (int g = 0; g < nlists; ++g) {
        auto& charges = lists.at(g);
        if (g < nlists / 2) {
            std::cout << "qorm: one matrix: " << "{ " << start_ch << ", " << end_ch << " }, "
                      << npad_wire << " " << "{ " << target.first_tick << ", " << target.end_tick << " } "
                      << charges.size() << "\n";
        }
        float* grid = target.grids.at(std::size_t(g));
        zero_fill(grid, target.ld * std::size_t(target.end_wire - target.first_wire));
        for (const auto& [wire, tick, charge] : charges) {
            target.require_inside(wire, tick);
            float& cell = grid[std::size_t(tick - target.first_tick) +
                               std::size_t(wire - target.first_wire) * target.ld];
            cell = float(double(cell) + charge);
            if (g == middle) {
                std::cout << " channel: " << wire << " tick: " << tick << " charge: " << charge << '\n';
            }
        }
        if (g == middle) std::cout << std::flush;
        release(charges);
    }
}

}  // namespace

std::vector<ImpactTransform::ImpactGroup> ImpactTransform::impact_groups(double pitch, double impact)
{
    const int ngroups = int(std::round(pitch / impact)) + 1;
    std::vector<ImpactGroup> groups;
    for (int group = 0; group < ngroups; ++group) {
        // Both edge groups (at -pitch/2 and +pitch/2) lean towards the wire centre.
        const double nudge = group + 1 < ngroups ? 1e-9 : -1e-9;
        const double position = -pitch / 2 + group * impact + nudge;
        groups.push_back({position, int(std::round(position / impact))});
    }
    return groups;
}

ImpactTransform::ImpactTransform(IPlaneImpactResponse::pointer pir, BinnedDiffusion_transform& bd)
    : ImpactTransform(std::move(pir), bd, nullptr, nullptr, 0)
{
    convolve_together({this});
}

ImpactTransform::ImpactTransform(IPlaneImpactResponse::pointer pir, BinnedDiffusion_transform& bd,
                                 ConvolutionWorkspace& workspace, SamplingTimes* times)
    : ImpactTransform(std::move(pir), bd, &workspace, times, 0)
{
    convolve_together({this});
}

std::unique_ptr<ImpactTransform> ImpactTransform::deferred(IPlaneImpactResponse::pointer pir,
                                                           BinnedDiffusion_transform& bd,
                                                           ConvolutionWorkspace& workspace,
                                                           std::size_t slot, SamplingTimes* times)
{
    return std::unique_ptr<ImpactTransform>(
        new ImpactTransform(std::move(pir), bd, &workspace, times, slot));
}

ImpactTransform::ImpactTransform(IPlaneImpactResponse::pointer pir, BinnedDiffusion_transform& bd,
                                 ConvolutionWorkspace* workspace, SamplingTimes* times,
                                 std::size_t slot)
    : m_pir(std::move(pir)), m_bd(bd), m_slot(slot), log(Log::logger("sim"))
{
    // Without a caller's workspace this is the charge-list path, with its
    // developer lines; with one, the frame path lays the charge on the grids.
    const bool lists = workspace == nullptr;
    const bool lines = lists || Diagnostics::enabled();
    if (lists) {
        m_own_workspace = std::make_unique<ConvolutionWorkspace>();
        workspace = m_own_workspace.get();
    }
    m_workspace = workspace;

    const double pitch = m_pir->pitch();
    const double impact = m_pir->impact();
    const int nwires = m_pir->nwires();
    // The window divides by the impact bins per pitch, so at least one is needed.
    if (!(impact > 0.0 && pitch / impact >= 0.5)) {
        TARVEL_THROW(ValueError() << errmsg{"impact spacing does not fit the wire pitch: impact " +
                                            std::to_string(impact) + ", pitch " +
                                            std::to_string(pitch)});
    }
    const std::vector<ImpactGroup> groups = impact_groups(pitch, impact);
    m_num_group = int(groups.size());
    m_num_pad_wire = int(std::round((nwires - 1) * 0.5));

    for (int group = 0; group < m_num_group; ++group) {
        const double rel_cen_imp_pos = groups[std::size_t(group)].position;
        m_vec_impact.push_back(groups[std::size_t(group)].impact);

        std::map<int, IImpactResponse::pointer> responses;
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

    if (lines) {
        std::cout << "qorm: m_vec_impact: ";
        for (int imp : m_vec_impact) std::cout << imp << " ";
        std::cout << std::endl;
    }
    if (lists) {
        const double fetch_start = omp_get_wtime();
        m_bd.get_charge_matrix_kokkos(m_vec_vec_charge, m_vec_impact);
        g_get_charge_vec_time += omp_get_wtime() - fetch_start;
        log->debug("ImpactTransform::ImpactTransform() : get_charge_vec() Total running time : {}",
                   g_get_charge_vec_time);
    }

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

    // Padding gives the circular convolution room for the response's reach;
    // both lengths are rungs of the window ladder, so that the events of a job
    // share a few shapes, each shape's response spectra made once.
    const int ntotal_wires = int(fft_window_length(std::size_t(end_ch - start_ch + 2 * m_num_pad_wire)));
    const int npad_wire = (ntotal_wires - (end_ch - start_ch)) / 2;
    m_start_ch = start_ch - npad_wire;
    m_end_ch = end_ch + npad_wire;
    const int nrows = m_end_ch - m_start_ch;

    // In ticks, room for the whole of the longest-lasting response (charge at
    // any impact position is convolved with all of them), so that no tail
    // wraps around onto the window's first ticks, before the charge arrives.
    const int npad_time = m_pir->waveform_pad();
    const int ntotal_ticks = int(fft_window_length(std::size_t(end_tick - start_tick + npad_time)));
    m_start_tick = start_tick;
    m_end_tick = start_tick + ntotal_ticks;
    const int ncols = ntotal_ticks;

    const RealDft2d dft(nrows, ncols);
    m_grids = workspace->grids(slot, std::size_t(m_num_group), dft.size());
    const ChargeGrids target{m_grids, std::size_t(dft.ld()), m_start_ch, m_end_ch, m_start_tick,
                             m_end_tick};
    if (lists) {
        lay_lists_on_grids(m_vec_vec_charge, target, start_ch, end_ch, npad_wire);
    } else {
        SamplingTimes own_times;
        m_bd.add_charge_to_grids(m_vec_impact, target, times ? *times : own_times);
    }
}

std::vector<std::shared_ptr<const ResponseSpectra>> ImpactTransform::response_spectra(
    const std::vector<ImpactTransform*>& transforms)
{
    // Asked of each workspace for its own transforms (those of a frame share one).
    std::vector<std::shared_ptr<const ResponseSpectra>> spectra(transforms.size());
    std::vector<group_responses_t> responses(transforms.size());
    std::map<ConvolutionWorkspace*, std::vector<std::size_t>> by_workspace;
    for (std::size_t i = 0; i < transforms.size(); ++i) {
        responses[i] = convolution_responses(transforms[i]->m_vec_map_resp);
        by_workspace[transforms[i]->m_workspace].push_back(i);
    }
    for (const auto& [workspace, indices] : by_workspace) {
        std::vector<ResponseSpectraCache::Request> requests;
        for (const std::size_t i : indices) {
            const ImpactTransform& it = *transforms[i];
            requests.push_back({it.m_pir, &responses[i], it.nrows(), it.ncols()});
        }
        const auto got = workspace->spectra(requests);
        for (std::size_t k = 0; k < indices.size(); ++k) spectra[indices[k]] = got[k];
    }
    return spectra;
}

void ImpactTransform::convolve_together(const std::vector<ImpactTransform*>& transforms)
{
    const double start = omp_get_wtime();
    // Every group of every transform into its spectrum, side by side, one
    // thread each: independent transforms keep all threads busy where one
    // large transform does not scale, and the spectra do not depend on the
    // thread count.
    struct Task {
        const RealDft2d* dft;
        float* grid;
    };
    std::vector<std::unique_ptr<RealDft2d>> singles;
    std::vector<Task> tasks;
    for (ImpactTransform* it : transforms) {
        singles.push_back(std::make_unique<RealDft2d>(it->nrows(), it->ncols(), 1));
        for (float* grid : it->m_grids) tasks.push_back({singles.back().get(), grid});
    }
    const Task* task = tasks.data();
    Kokkos::parallel_for(
        "ImpactTransform::forward",
        Kokkos::RangePolicy<Kokkos::DefaultHostExecutionSpace, Kokkos::Schedule<Kokkos::Dynamic>>(
            0, tasks.size()),
        [=](const std::size_t i) { task[i].dft->forward(task[i].grid); });
    const double forward_seconds = omp_get_wtime() - start;

    // The response spectra of all of them, those a first window lacks made
    // together; the time is shared out by groups, as the forward transforms'.
    const double spectra_start = omp_get_wtime();
    const auto spectra = response_spectra(transforms);
    const double spectra_seconds = omp_get_wtime() - spectra_start;

    // Then each: its spectra times the response spectra, summed over the
    // groups in order, into its first grid (each element is read before it is
    // written, so the sum can take the place of the first group's spectrum).
    std::vector<double> own_seconds;
    for (std::size_t i = 0; i < transforms.size(); ++i) {
        ImpactTransform* it = transforms[i];
        const double own_start = omp_get_wtime();
        const RealDft2d dft(it->nrows(), it->ncols());
        auto* acc = reinterpret_cast<std::complex<float>*>(it->m_grids.front());
        multiply_accumulate(acc, it->m_grids, *spectra[i], dft.size() / 2);
        it->m_signal = it->m_workspace->signal(it->m_slot, std::size_t(dft.nrows()) * std::size_t(dft.ncols()));
        own_seconds.push_back(omp_get_wtime() - own_start);
    }
    // The inverses side by side as well, one thread each; a lone one uses
    // all threads.
    const double inverse_start = omp_get_wtime();
    const auto inverse = [](const RealDft2d& dft, ImpactTransform& it) {
        dft.inverse(reinterpret_cast<std::complex<float>*>(it.m_grids.front()), it.m_signal);
    };
    if (transforms.size() == 1) {
        inverse(RealDft2d(transforms[0]->nrows(), transforms[0]->ncols()), *transforms[0]);
    } else {
        ImpactTransform* const* its = transforms.data();
        const std::unique_ptr<RealDft2d>* dfts = singles.data();
        Kokkos::parallel_for(
            "ImpactTransform::inverse",
            Kokkos::RangePolicy<Kokkos::DefaultHostExecutionSpace, Kokkos::Schedule<Kokkos::Dynamic>>(
                0, transforms.size()),
            [=](const std::size_t i) { inverse(*dfts[i], *its[i]); });
    }
    const double inverse_seconds = omp_get_wtime() - inverse_start;

    for (std::size_t i = 0; i < transforms.size(); ++i) {
        ImpactTransform* it = transforms[i];
        // The side-by-side transforms are shared out by their number.
        it->m_convolution_seconds = own_seconds[i] + inverse_seconds / double(transforms.size()) +
                                    (forward_seconds + spectra_seconds) * double(it->m_grids.size()) /
                                        double(tasks.size());
        it->m_convolved = true;
        it->m_grids.clear();
        it->log->debug("ImpactTransform: # of channels: {} # of ticks: {}", it->nrows(), it->ncols());
    }
}

ImpactTransform::~ImpactTransform() = default;

Eigen::Map<const ImpactTransform::signal_t> ImpactTransform::signal() const
{
    if (!m_convolved) return {nullptr, 0, 0};
    return {m_signal, nrows(), ncols()};
}

void ImpactTransform::require_convolved() const
{
    if (!m_convolved) {
        TARVEL_THROW(RuntimeError() << errmsg{"ImpactTransform: the signal of a deferred transform "
                                              "was asked for before convolve_together()"});
    }
}

std::vector<ImpactTransform::WireCharge> ImpactTransform::charge_per_wire() const
{
    if (m_convolved || m_grids.empty()) {
        TARVEL_THROW(RuntimeError() << errmsg{"ImpactTransform: the charge per wire is read from the "
                                              "grids of a deferred transform before its convolution"});
    }
    const std::size_t ld = std::size_t(RealDft2d(nrows(), ncols()).ld());
    const int nwires = m_bd.pimpos().region_binning().nbins();
    const int first_tick = std::max(0, m_start_tick);
    const int end_tick = std::min(m_bd.tbins().nbins(), m_end_tick);
    // Rows side by side, then joined in wire order.
    std::vector<std::vector<WireCharge>> rows(static_cast<std::size_t>(nrows()));
    Kokkos::parallel_for("ImpactTransform::charge_per_wire", host_range(0, std::size_t(nrows())),
                         [&](const std::size_t r) {
                             const int wire = m_start_ch + int(r);
                             if (wire < 0 || wire >= nwires) return;
                             for (int tick = first_tick; tick < end_tick; ++tick) {
                                 const std::size_t cell = r * ld + std::size_t(tick - m_start_tick);
                                 float sum = 0;
                                 for (const float* grid : m_grids) sum += grid[cell];
                                 if (sum != 0) rows[r].push_back({wire, tick, sum});
                             }
                         });
    std::vector<WireCharge> all;
    for (auto& row : rows) all.insert(all.end(), row.begin(), row.end());
    return all;
}

realseq_t ImpactTransform::waveform(int iwire) const
{
    const auto [first, samples] = window_waveform(iwire);
    realseq_t wave(std::size_t(m_bd.tbins().nbins()), 0.0f);
    if (!samples.empty()) std::copy(samples.begin(), samples.end(), wave.begin() + first);
    return wave;
}

std::pair<int, realseq_t> ImpactTransform::window_waveform(int iwire) const
{
    require_convolved();
    const int first = std::max(0, m_start_tick);
    if (iwire < m_start_ch || iwire >= m_end_ch) return {first, {}};
    const int last = std::max(first, std::min(m_bd.tbins().nbins(), m_end_tick));
    const float* ticks = m_signal + std::size_t(iwire - m_start_ch) * std::size_t(ncols());
    return {first, realseq_t(ticks + (first - m_start_tick), ticks + (last - m_start_tick))};
}

}  // namespace DuvIdoriv
