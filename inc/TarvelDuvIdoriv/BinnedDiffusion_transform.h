/// Per-wire-plane collection of diffused depos, sampled in one batch on the
/// Kokkos execution space into per-impact-group charge lists.
#ifndef TARVELDUVIDORIV_BINNEDDIFFUSION_TRANSFORM_H
#define TARVELDUVIDORIV_BINNEDDIFFUSION_TRANSFORM_H

#include "TarvelDuvIdoriv/GaussianDiffusion.h"

#include "Tarvel/Binning.h"
#include "Tarvel/IDepo.h"
#include "Tarvel/IRandom.h"
#include "Tarvel/LargeBuffer.h"
#include "Tarvel/Pimpos.h"

#include <Eigen/SparseCore>
#include <Kokkos_Core.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

/// Process-wide wall-clock totals (seconds) of the charge-list steps.
extern double g_get_charge_vec_time_part1;
extern double g_get_charge_vec_time_part2;
extern double g_get_charge_vec_time_part3;
extern double g_get_charge_vec_time_part4;

namespace DuvIdoriv {

/// Capacity of one sampling batch.
constexpr std::size_t MAX_PATCHES = 200000;
constexpr std::size_t MAX_PATCH_SIZE = 1024;
constexpr std::size_t MAX_NPSS_DEVICE = 1000;
constexpr std::size_t MAX_NTSS_DEVICE = 1000;
constexpr std::size_t MAX_RANDOM_LENGTH = MAX_PATCH_SIZE * MAX_PATCHES;
constexpr double PI = 3.14159265358979323846;

/// (wire index, absolute tick, charge).
using charge_record_t = std::tuple<int, int, double>;
using charge_lists_t = std::vector<std::vector<charge_record_t>>;
using sparse_matrix_t = Eigen::SparseMatrix<float, Eigen::ColMajor, int>;

/// Fill `normals` (a multiple of 256 long, at most MAX_RANDOM_LENGTH) with
/// standard-normal deviates from the fixed-seed pools; a shorter view receives
/// exactly the leading elements of a full-length fill at the same thread count.
void fill_normal_deviates(const Kokkos::View<double*>& normals);

/// Window grids, one per impact group, that the frame path lays a plane's
/// sampled charge onto, a row of ticks per wire: the charge of group g at
/// (wire, tick) lands in grids[g][(tick - first_tick) + (wire - first_wire) * ld],
/// for wires in [first_wire, end_wire) and ticks in [first_tick, end_tick).
struct ChargeGrids {
    std::vector<float*> grids;
    std::size_t ld = 0;
    int first_wire = 0, end_wire = 0;
    int first_tick = 0, end_tick = 0;

    /// Raise IndexError unless charge at (wire, tick) lies within the grids;
    /// laying it anyway would write outside them or lose charge.
    void require_inside(int wire, int tick) const;
};

/// Key of the per-event fluctuation: drawn per plane and frame from the job's
/// random source, and the plane's ident.
struct DeviateKey {
    std::uint64_t key = 0;
    std::uint32_t plane = 0;
};

/// Seconds spent in the phases of the frame path's sampling.
struct SamplingTimes {
    double staging = 0, deviates = 0, kernel = 0, accumulation = 0;
};

class BinnedDiffusion_transform {
public:
    /// The records' impact weighting strategies, under the names of this class.
    using ImpactDataCalculationStrategy = impact_weighting::Strategy;
    static constexpr ImpactDataCalculationStrategy constant = impact_weighting::constant;
    static constexpr ImpactDataCalculationStrategy linear = impact_weighting::linear;

    /// Limits of one sampling batch; a plane beyond them is sampled in several batches.
    struct BatchCapacity {
        std::size_t patches = MAX_PATCHES;
        std::size_t pitch_weights = MAX_PATCHES * MAX_NPSS_DEVICE;
        std::size_t time_weights = MAX_PATCHES * MAX_NTSS_DEVICE;
        std::size_t patch_elements = MAX_RANDOM_LENGTH;
    };

    /// The host staging arrays of the sampling batches and the room they hold.
    /// A caller that keeps one and lends it to one binned diffusion after
    /// another saves allocating, and faulting in, the arrays for every plane.
    /// A pointer is null until its array is allocated (or after a failed
    /// allocation); the arrays are LargeBuffers.
    struct StagingArrays {
        double* pvecs = nullptr;
        double* tvecs = nullptr;
        double* charges = nullptr;
        float* patch = nullptr;
        std::uint64_t* p_idx = nullptr;
        std::uint64_t* t_idx = nullptr;
        std::uint64_t* patch_idx = nullptr;
        /// The room the arrays hold.
        BatchCapacity allocated{0, 0, 0, 0};
        /// The memory of the arrays, in the order of the pointers.
        std::array<Tarvel::LargeBuffer, 7> memory;

        StagingArrays() = default;
        StagingArrays(const StagingArrays&) = delete;
        StagingArrays& operator=(const StagingArrays&) = delete;
        void swap(StagingArrays& other) noexcept;
    };

    BinnedDiffusion_transform(const Tarvel::Pimpos& pimpos, const Tarvel::Binning& tbins,
                              double nsigma = 3.0, Tarvel::IRandom::pointer fluctuate = nullptr,
                              ImpactDataCalculationStrategy calcstrat = linear);
    /// The same, staging in the arrays of `lent`, which it takes for its
    /// lifetime (grown as needed) and gives back when destroyed.
    BinnedDiffusion_transform(const Tarvel::Pimpos& pimpos, const Tarvel::Binning& tbins,
                              double nsigma, Tarvel::IRandom::pointer fluctuate,
                              ImpactDataCalculationStrategy calcstrat, StagingArrays& lent);
    virtual ~BinnedDiffusion_transform();
    /// Give the lent staging arrays back now (nothing when none were lent):
    /// once its records are sampled the next binned diffusion may stage in
    /// them. Sampling again stages in arrays of this object's own.
    void return_staging();
    BinnedDiffusion_transform(const BinnedDiffusion_transform&) = delete;
    BinnedDiffusion_transform& operator=(const BinnedDiffusion_transform&) = delete;

    /// The plane geometry, the readout ticks and the window half-width in sigmas.
    const Tarvel::Pimpos& pimpos() const { return m_pimpos; }
    const Tarvel::Binning& tbins() const { return m_tbins; }
    double get_nsigma() const { return m_nsigma; }

    /// Accept the depo when its nsigma window touches the readout window and
    /// the impact binning; sigma_time is a time, sigma_pitch a length. An
    /// accepted depo whose window reaches beyond either keeps only the share
    /// of its Gaussian within them and is counted in clipped(). A depo
    /// that breaks the host's depo bounds (Tarvel/DepoChecks.h: a field not
    /// finite, a negative width, a charge beyond max_depo_charge) or gives
    /// widths that are not finite is refused as well and counted in rejected().
    bool add(Tarvel::IDepo::pointer deposition, double sigma_time, double sigma_pitch);

    /// What add() makes of a depo: the record it would keep, or none, with
    /// the fault that refuses the depo (empty when it merely lies outside).
    struct Examined {
        GaussianDiffusion::pointer record;
        std::string fault;
        double share = 1.0;  ///< of the record's charge inside the window and binning
    };
    /// add() without keeping anything: safe to call for many depos side by
    /// side, their outcomes then kept in order with take().
    Examined examine(const Tarvel::IDepo::pointer& deposition, double sigma_time,
                     double sigma_pitch) const;
    /// Keep what examine() made, as add() would: the record, or the fault
    /// counted in rejected(); returns whether a record was kept.
    bool take(Examined examined);

    /// Depos add() refused for their values (not for lying outside), with
    /// what was wrong with the first of them.
    struct Rejected {
        std::size_t count = 0;
        std::string first_fault;
    };
    const Rejected& rejected() const { return m_rejected; }

    /// Depos add() accepted whose nsigma window reaches beyond the readout
    /// window or the impact binning, and the magnitude of their charge beyond
    /// them, which no sampling spreads.
    struct Clipped {
        std::size_t count = 0;
        double charge = 0;
    };
    const Clipped& clipped() const { return m_clipped; }

    /// Sample every record in batches on the execution space and sort the charge
    /// into one list per impact group (with developer diagnostics on stdout).
    void get_charge_matrix_kokkos(charge_lists_t& vec_vec_charge, std::vector<int>& vec_impact);
    /// The same without the developer diagnostics.
    void get_charge_vec(charge_lists_t& vec_vec_charge, std::vector<int>& vec_impact);
    /// The frame path: samples every record in batches exactly as
    /// get_charge_vec does (same deviates, same charges) and lays each group's
    /// share straight onto its grid, which it zeroes first, in parallel; the sums
    /// do not depend on the thread count. A charge outside the grids raises
    /// IndexError. Writes its developer lines only while diagnostics are on.
    void add_charge_to_grids(const std::vector<int>& vec_impact, const ChargeGrids& grids,
                             SamplingTimes& times);
    /// Sample every record as get_charge_vec does (same deviates, same
    /// charges) and hand each charged record, in order, its own charge sorted
    /// into one list per impact group, merged per (wire, tick).
    void for_each_record_charge(
        const std::vector<int>& vec_impact,
        const std::function<void(const GaussianDiffusion& record, const charge_lists_t& lists)>& use);
    /// Host sampling, record by record, into one (tick x wire) sparse matrix per group.
    void get_charge_matrix(std::vector<sparse_matrix_t*>& vec_spmatrix, std::vector<int>& vec_impact);

    /// Sample the npatches staged slots in one kernel launch.
    void set_sampling_bat(unsigned long npatches, int max_patch_size);
    /// Stage the records, in order, into the slots of a new batch (growing the
    /// staging arrays); returns the slot count and sets the largest patch size.
    unsigned long stage_batch(const std::vector<GaussianDiffusion::pointer>& records,
                              int& max_patch_size);
    /// The elements of one slot of the last sampled batch, pitch bins fastest.
    std::vector<float> slot_patch(unsigned long slot) const;

    /// Half-open range of impact bins, resp. ticks, the records reach at nsigma.
    std::pair<int, int> impact_bin_range(double nsigma = 3.0) const;
    std::pair<int, int> time_bin_range(double nsigma = 3.0) const;
    /// (low, high) extent of all records at nsigma in pitch, resp. time; (0, 0) when empty.
    std::pair<double, double> pitch_range(double nsigma = 3.0) const;
    std::pair<double, double> time_range(double nsigma = 3.0) const;

    /// Take the process-wide deviates buffer, filling it on first use.
    void init_Device();
    /// Nothing to release: the deviates are shared, the batch views are per call.
    void clear_Device();

    /// The accepted depos, in the order of `add`.
    const std::vector<GaussianDiffusion::pointer>& diffusions() const { return m_diffs; }
    /// The standard-normal deviates the fluctuation reads by batch position
    /// (shared by all objects; filled in full by the first call).
    const Kokkos::View<double*>& normals() const;
    /// Fluctuate with counter-based deviates instead of the shared buffer: the
    /// deviate of cell i of the r-th charged record is a pure function of
    /// (key, r, i), so frames do not depend on the thread count or the batch
    /// capacity, and no buffer is filled. Takes effect only when fluctuating.
    void use_counter_deviates(const DeviateKey& key) { m_counter_key = key; }
    /// Lower the batch limits (none may be 0 or exceed the defaults).
    void set_batch_capacity(const BatchCapacity& capacity);
    /// The current batch limits.
    const BatchCapacity& batch_capacity() const { return m_capacity; }

private:
    /// What both constructors do once the arrays are in place.
    void start();
    /// Make the staging arrays hold an empty batch.
    void start_staging();
    /// Return the staging arrays to the caller that lent them.
    void give_back();
    struct SlotExtent {
        std::size_t npitch = 0, ntime = 0;
    };
    /// Pitch and time bins the record's window covers (0, 0 for an empty slot).
    SlotExtent slot_extent(const GaussianDiffusion& record) const;
    /// Records [first, last) of a list, the room their slots need and each one's extent.
    struct BatchPlan {
        std::size_t first = 0, last = 0;
        BatchCapacity needed{0, 0, 0, 0};
        std::vector<SlotExtent> extents;
    };
    /// The longest run of records from `first` that fits one batch.
    BatchPlan plan_batch(const std::vector<GaussianDiffusion::pointer>& records,
                         std::size_t first) const;
    /// Stage the planned records; with_patches false skips the records' zero
    /// patches, which only the charge lists read.
    unsigned long stage_planned(const std::vector<GaussianDiffusion::pointer>& records,
                                const BatchPlan& plan, int& max_patch_size,
                                bool with_patches = true);
    /// stage_planned without the zero patches, the records' windows computed
    /// side by side (those with a message to write in order, on this thread).
    unsigned long stage_side_by_side(const std::vector<GaussianDiffusion::pointer>& records,
                                     const BatchPlan& plan, int& max_patch_size);
    /// The records that carry charge, in order: what every batched path samples.
    std::vector<GaussianDiffusion::pointer> charged_records() const;
    /// Make the staging arrays hold at least `needed` of each kind.
    void reserve_staging(const BatchCapacity& needed);
    /// set_sampling_bat reading the deviates from normals_offset onward (or,
    /// with counter deviates, those of records first_record onward); its
    /// "Max Patch size" line goes to stdout when `lines`.
    void sample_batch(unsigned long npatches, int max_patch_size, std::size_t normals_offset,
                      bool lines, std::size_t first_record = 0);
    /// Plan, stage and sample the records batch after batch, each batch
    /// continuing in the deviates where the previous one ended (as one batch
    /// would read them, wrapping when they run out), and hand every sampled
    /// batch to `use`; the per-batch timing lines go to stdout when `lines`.
    void sample_batches(const std::vector<GaussianDiffusion::pointer>& records, bool with_patches,
                        bool lines, SamplingTimes* times,
                        const std::function<void(const BatchPlan&, unsigned long)>& use);
    /// The shared body of get_charge_matrix_kokkos and get_charge_vec.
    void make_charge_lists(charge_lists_t& vec_vec_charge, const std::vector<int>& vec_impact,
                           bool developer_lines);

    const Tarvel::Pimpos& m_pimpos;
    const Tarvel::Binning& m_tbins;
    double m_nsigma;
    Tarvel::IRandom::pointer m_fluctuate;
    ImpactDataCalculationStrategy m_calcstrat;
    std::vector<GaussianDiffusion::pointer> m_diffs;
    Rejected m_rejected;
    Clipped m_clipped;
    Kokkos::View<double*> m_normals;
    std::optional<DeviateKey> m_counter_key;

    // Host staging arrays of a batch, grown to what a batch needs: slot k's
    // pitch and time weights are pvecs[p_idx[k] .. p_idx[k + 1]) and
    // tvecs[t_idx[k] .. t_idx[k + 1]), its signed charge charges[k], and its
    // sampled elements, pitch bins fastest, patch[patch_idx[k] .. patch_idx[k + 1]).
    StagingArrays m_staging_h;

    BatchCapacity m_capacity;
    /// Slots staged in the current batch.
    unsigned long m_nslots = 0;
    /// Where the staging arrays go back to, if they were lent.
    StagingArrays* m_lent = nullptr;
};

}  // namespace DuvIdoriv

#endif
