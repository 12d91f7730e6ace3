// BinnedDiffusion_transform: the batched patch-sampling kernel, one thread
// team per staged slot.
#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"

#include "detail/BinnedDiffusion_transform_normals.h"
#include "detail/CounterDeviates.h"
#include "detail/MultinomialCells.h"
#include "detail/SamplingRules.h"

#include "Tarvel/Avx2Clones.h"
#include "Tarvel/Exceptions.h"

#include <omp.h>

#include <iostream>
#include <string>

using namespace DuvIdoriv;

namespace {

using team_policy = Kokkos::TeamPolicy<Kokkos::DefaultExecutionSpace>;
using index_view = Kokkos::View<std::uint64_t*>;

// On x86-64 hosts the per-event fluctuation of a record is compiled for AVX2
// and for any x86-64 (Tarvel/Avx2Clones.h); on a device back end, as it is.
#if defined(KOKKOS_ENABLE_CUDA) || defined(KOKKOS_ENABLE_HIP) || defined(KOKKOS_ENABLE_SYCL)
#define DUVIDORIV_HOST_CLONES
#else
#define DUVIDORIV_HOST_CLONES TARVEL_AVX2_CLONES
#endif

/// The cells of record `record` at `cells`, filled from `window`, drawn as a
/// multinomial of the charge's electrons.
DUVIDORIV_HOST_CLONES KOKKOS_FUNCTION void fluctuate_record(const detail::CounterDeviates& counter,
                                                            std::uint64_t record, float* cells,
                                                            const detail::PatchWindow& window, double charge_abs,
                                                            double trials)
{
    detail::multinomial_cells(counter, record, cells, window, charge_abs, trials);
}

// One thread team per slot: outer product of the window vectors, normalisation
// to |charge| and, when asked, the fluctuation: with the fixed deviates the
// normal approximation of each cell's binomial draw, with per-event deviates
// a multinomial draw of the charge's electrons.
struct batch_sampling_functor {
    index_view p_idx, t_idx, patch_idx;
    Kokkos::View<double*> pitch, time, charges;
    Kokkos::View<float*> element;
    Kokkos::View<double*> normals;
    bool fluctuate;
    // With use_counter: the deviates come from `counter`, records numbered from first_record.
    bool use_counter;
    detail::CounterDeviates counter;
    std::uint64_t first_record;

    KOKKOS_INLINE_FUNCTION void operator()(const team_policy::member_type& team) const
    {
        const int ip = team.league_rank();
        const int np = int(p_idx(ip + 1) - p_idx(ip));
        const int nt = int(t_idx(ip + 1) - t_idx(ip));
        const int size = np * nt;
        const std::uint64_t p0 = patch_idx(ip);
        const std::uint64_t pitch0 = p_idx(ip);
        const std::uint64_t time0 = t_idx(ip);

        // Row by row (cell i is pitch i % np, time i / np), summed in cell order.
        double S1 = 0.0;
        Kokkos::parallel_reduce(
            Kokkos::TeamThreadRange(team, nt),
            [&](const int it, double& sum) {
                const double t = time(time0 + it);
                float* row = &element(p0 + std::uint64_t(it) * std::uint64_t(np));
                for (int jp = 0; jp < np; ++jp) {
                    const double v = pitch(pitch0 + jp) * t;
                    row[jp] = float(v);
                    sum += v;
                }
            },
            S1);
        // No weight inside the window (or no cell): the elements are zeros, not 0/0.
        if (S1 == 0.0) return;

        const double charge_abs = Kokkos::Experimental::fabs(charges(ip));
        const float f1 = float(charge_abs / S1);
        // The per-event draw scales its cells itself.
        const bool per_event_draw = use_counter && charge_abs != 0.0;
        if (!per_event_draw) {
            Kokkos::parallel_for(Kokkos::TeamThreadRange(team, size),
                                 [&](const int i) { element(p0 + i) = element(p0 + i) * f1; });
        }
        if (!fluctuate || charge_abs == 0.0) return;

        const double trials = detail::binomial_trials(charge_abs);
        if (per_event_draw) {
            // The cells of a multinomial draw depend on one another: one member
            // draws them, and they keep the charge as drawn.
            const std::uint64_t record = first_record + std::uint64_t(ip);
            Kokkos::single(Kokkos::PerTeam(team), [&]() {
                const detail::PatchWindow window{&pitch(pitch0), &time(time0), np, nt, f1};
                fluctuate_record(counter, record, &element(p0), window, charge_abs, trials);
            });
            return;
        }
        double S2 = 0.0;
        Kokkos::parallel_reduce(
            Kokkos::TeamThreadRange(team, size),
            [&](const int i, double& sum) {
                const double x = detail::fluctuated_cell(double(element(p0 + i)), charge_abs, trials, normals(p0 + i));
                element(p0 + i) = float(x);
                sum += x;
            },
            S2);
        if (S2 == 0.0) return;

        const double f2 = double(float(charge_abs)) / S2;
        Kokkos::parallel_for(Kokkos::TeamThreadRange(team, size), [&](const int i) {
            element(p0 + i) = float(double(element(p0 + i)) * f2);
        });
    }
};

template <typename T>
using host_unmanaged = Kokkos::View<T*, Kokkos::HostSpace, Kokkos::MemoryTraits<Kokkos::Unmanaged>>;

template <typename T>
Kokkos::View<T*> uninitialized(const std::string& label, std::size_t n)
{
    return Kokkos::View<T*>(Kokkos::view_alloc(Kokkos::WithoutInitializing, label), n);
}

/// The n elements of host array `host` as the kernel reads or writes them: the
/// array itself where the execution space reaches host memory, else a copy in
/// its own memory (made from the array when copy_in).
template <typename T>
Kokkos::View<T*> kernel_view(const std::string& label, T* host, std::size_t n, bool copy_in = true)
{
    if constexpr (Kokkos::SpaceAccessibility<Kokkos::DefaultExecutionSpace,
                                             Kokkos::HostSpace>::accessible) {
        return Kokkos::View<T*>(host, n);
    } else {
        auto copy = uninitialized<T>(label, n);
        if (copy_in) Kokkos::deep_copy(copy, host_unmanaged<T>(host, n));
        return copy;
    }
}

}  // namespace

void BinnedDiffusion_transform::sample_batches(
    const std::vector<GaussianDiffusion::pointer>& records, bool with_patches, bool lines,
    SamplingTimes* times, const std::function<void(const BatchPlan&, unsigned long)>& use)
{
    std::size_t normals_offset = 0;
    BatchPlan plan;
    do {
        const double t0 = omp_get_wtime();
        plan = plan_batch(records, plan.last);
        int max_patch_size = 0;
        const unsigned long nslots = stage_planned(records, plan, max_patch_size, with_patches);
        const double t1 = omp_get_wtime();
        if (lines) {
            std::cout << "get_charge_vec() : get_charge_vec() set_sampling_pre() time " << t1 - t0
                      << std::endl;
        }

        const std::size_t nelements = m_staging_h.patch_idx[nslots];
        if (normals_offset + nelements > m_normals.extent(0)) normals_offset = 0;
        if (m_fluctuate && !m_counter_key) detail::fill_shared_normal_deviates(normals_offset + nelements);
        const double t2 = omp_get_wtime();
        sample_batch(nslots, max_patch_size, normals_offset, lines, plan.first);
        normals_offset += nelements;
        const double t3 = omp_get_wtime();
        if (lines) {
            std::cout << "get_charge_vec() : get_charge_vec() set_sampling_bat() time " << t3 - t1
                      << std::endl;
        }
        if (times) {
            times->staging += t1 - t0;
            times->deviates += t2 - t1;
            times->kernel += t3 - t2;
        }
        use(plan, nslots);
    } while (plan.last < records.size());
}

void BinnedDiffusion_transform::set_sampling_bat(unsigned long npatches, int max_patch_size)
{
    sample_batch(npatches, max_patch_size, 0, true);
}

void BinnedDiffusion_transform::sample_batch(unsigned long npatches, int max_patch_size,
                                             std::size_t normals_offset, bool lines,
                                             std::size_t first_record)
{
    if (npatches > m_nslots) {
        TARVEL_THROW(Tarvel::ValueError()
                     << Tarvel::errmsg{"set_sampling_bat asked for more slots than staged (" +
                                       std::to_string(m_nslots) +
                                       "): " + std::to_string(npatches)});
    }
    const std::size_t K = npatches;
    const std::size_t npitch = m_staging_h.p_idx[K], ntime = m_staging_h.t_idx[K], nelements = m_staging_h.patch_idx[K];

    auto p_idx = kernel_view("P_idx", m_staging_h.p_idx, K + 1);
    auto t_idx = kernel_view("T_idx", m_staging_h.t_idx, K + 1);
    auto patch_idx = kernel_view("Pat_idx", m_staging_h.patch_idx, K + 1);
    auto pvecs = kernel_view("Pvecs", m_staging_h.pvecs, npitch);
    auto tvecs = kernel_view("Tvecs", m_staging_h.tvecs, ntime);
    auto charges = kernel_view("Charges", m_staging_h.charges, K);
    auto patches = kernel_view("Patches", m_staging_h.patch, nelements, false);
    const bool fl = m_fluctuate != nullptr;
    const bool use_counter = fl && m_counter_key;
    Kokkos::View<double*> normals;  // none read with counter deviates
    if (!use_counter) {
        normals = Kokkos::subview(m_normals, std::make_pair(normals_offset, normals_offset + nelements));
        if (fl) detail::fill_shared_normal_deviates(normals_offset + nelements);
    }
    if (lines) std::cout << "Max Patch size : " << max_patch_size << std::endl;

    Kokkos::parallel_for(
        "BinnedDiffusion_transform::set_sampling_bat", team_policy(int(K), Kokkos::AUTO),
        batch_sampling_functor{p_idx, t_idx, patch_idx, pvecs, tvecs, charges, patches, normals, fl,
                               use_counter,
                               use_counter ? detail::CounterDeviates(*m_counter_key) : detail::CounterDeviates(),
                               first_record});
    Kokkos::fence();
    if (patches.data() != m_staging_h.patch) {
        Kokkos::deep_copy(host_unmanaged<float>(m_staging_h.patch, nelements), patches);
    }
}
