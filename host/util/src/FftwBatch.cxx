// Batched and two-dimensional FFTW transforms. Plans are made with
// FFTW_ESTIMATE, which is deterministic (the same shape and thread count always
// run the same algorithm, so results repeat bit for bit), quick, and never
// writes to the arrays it plans with. With wisdom imported, the two-dimensional
// plans are made from it alone (FFTW_WISDOM_ONLY: no measuring, so the arrays
// stay untouched and a given wisdom file always gives the same plans), else
// estimated. FFTW's planner is not thread-safe, so making and destroying plans
// and the wisdom go through one mutex, while executing a cached plan on new
// arrays runs unlocked.
#include "FftwBatch.h"

#include "Tarvel/Exceptions.h"

#include <fftw3.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

namespace Tarvel::Fftw {
namespace {

enum class Kind { forward_c2c, backward_c2c, forward_r2c, forward_r2c_2d, backward_c2r_2d };

// Cached plans are kept up to this many; a job whose windows keep changing
// shape would otherwise grow the cache without bound.
constexpr std::size_t k_max_plans = 256;

// Everything a plan is bound to (a two-dimensional kind keeps its rows in n and
// its columns in howmany). Executing on new arrays requires the alignment the
// plan was made for, so that belongs to the key as well.
struct PlanKey {
    Kind kind;
    std::ptrdiff_t n, stride, howmany, dist;
    int nthreads;
    int align_in, align_out;

    bool operator<(const PlanKey& o) const
    {
        return std::tie(kind, n, stride, howmany, dist, nthreads, align_in, align_out) <
               std::tie(o.kind, o.n, o.stride, o.howmany, o.dist, o.nthreads, o.align_in,
                        o.align_out);
    }
};

std::mutex& planner_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// One plan, destroyed under the planner lock by whoever holds it last.
class Plan {
public:
    explicit Plan(fftwf_plan plan) : m_plan(plan) {}
    ~Plan()
    {
        std::lock_guard<std::mutex> lock(planner_mutex());
        fftwf_destroy_plan(m_plan);
    }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    fftwf_plan get() const { return m_plan; }

private:
    fftwf_plan m_plan;
};
using PlanPtr = std::shared_ptr<const Plan>;

// The cached plans. Making it starts FFTW's threads, before any other FFTW call.
struct PlanCache {
    PlanCache()
    {
        // Constructed first, so the mutex outlives the plans destroyed at exit.
        planner_mutex();
        if (!fftwf_init_threads()) {
            TARVEL_THROW(RuntimeError()
                         << errmsg{"FFTW threads failed to start, fftwf_init_threads returned: 0"});
        }
    }
    std::map<PlanKey, PlanPtr> plans;
    bool wisdom = false;  // two-dimensional plans from wisdom where it has them
    PlanCounts counts;
};

PlanCache& plan_cache()
{
    static PlanCache cache;
    return cache;
}

bool two_dimensional(Kind kind) { return kind == Kind::forward_r2c_2d || kind == Kind::backward_c2r_2d; }

// The plan of `make` (called with the planning rigor), from wisdom where it
// applies and holds one; called under the planner lock.
fftwf_plan make_plan(PlanCache& cache, Kind kind, const Batch& b,
                     const std::function<fftwf_plan(unsigned)>& make)
{
    if (cache.wisdom && two_dimensional(kind)) {
        if (fftwf_plan raw = make(FFTW_MEASURE | FFTW_WISDOM_ONLY)) {
            ++cache.counts.from_wisdom;
            return raw;
        }
        cache.counts.estimated.push_back({b.n, b.howmany, b.nthreads});
    }
    return make(FFTW_ESTIMATE);
}

// The plan for this batch and these arrays, made by `make` (called under the
// planner lock, with the planning rigor) when not cached.
PlanPtr cached_plan(Kind kind, const Batch& b, float* in, float* out,
                    const std::function<fftwf_plan(unsigned)>& make)
{
    PlanCache& cache = plan_cache();
    const PlanKey key{kind, b.n, b.stride, b.howmany, b.dist, b.nthreads,
                      fftwf_alignment_of(in), fftwf_alignment_of(out)};

    // Declared before the lock: evicted plans lock the planner when destroyed.
    std::map<PlanKey, PlanPtr> evicted;
    std::lock_guard<std::mutex> lock(planner_mutex());
    if (const auto it = cache.plans.find(key); it != cache.plans.end()) return it->second;

    if (cache.plans.size() >= k_max_plans) evicted.swap(cache.plans);
    fftwf_plan_with_nthreads(key.nthreads);
    fftwf_plan raw = make_plan(cache, kind, b, make);
    if (!raw) {
        TARVEL_THROW(RuntimeError() << errmsg{"FFTW could not plan a transform of length: " +
                                              std::to_string(b.n)});
    }
    auto plan = std::make_shared<const Plan>(raw);
    cache.plans.emplace(key, plan);
    return plan;
}

// The batch as FFTW's guru interface describes it: one transform dimension,
// one loop dimension, same strides in and out.
struct GuruDims {
    fftwf_iodim64 transform;
    fftwf_iodim64 loop;
};

GuruDims guru_dims(const Batch& b)
{
    return {{b.n, b.stride, b.stride}, {b.howmany, b.dist, b.dist}};
}

// Our inputs are const: plans must leave them intact (the default for these
// kinds, made explicit).
constexpr unsigned k_keep_input = FFTW_PRESERVE_INPUT;

// A real input's spectrum is Hermitian: bin k > n/2 is the conjugate of bin n - k.
void complete_hermitian(const Batch& b, std::complex<float>* out)
{
    const auto mirror = [&](std::ptrdiff_t j, std::ptrdiff_t k) {
        out[j * b.dist + k * b.stride] = std::conj(out[j * b.dist + (b.n - k) * b.stride]);
    };
    // Keep the contiguous index innermost.
    if (b.stride <= b.dist) {
        for (std::ptrdiff_t j = 0; j < b.howmany; ++j)
            for (std::ptrdiff_t k = b.n / 2 + 1; k < b.n; ++k) mirror(j, k);
    }
    else {
        for (std::ptrdiff_t k = b.n / 2 + 1; k < b.n; ++k)
            for (std::ptrdiff_t j = 0; j < b.howmany; ++j) mirror(j, k);
    }
}

// The plan key of a two-dimensional shape.
Batch batch_of(const Shape2d& shape)
{
    return {shape.nrows, 0, shape.ncols, 0, shape.nthreads};
}

// The two-dimensional plans, the same problems whether measured for wisdom or
// made in a job (wisdom applies only to the very problem it was made for).
fftwf_plan plan_r2c_2d(const Shape2d& shape, float* data, unsigned rigor)
{
    auto* spectrum = reinterpret_cast<fftwf_complex*>(data);
    const int n[2] = {int(shape.nrows), int(shape.ncols)};
    const int padded[2] = {int(shape.nrows), int(2 * (shape.ncols / 2 + 1))};
    const int half[2] = {int(shape.nrows), int(shape.ncols / 2 + 1)};
    return fftwf_plan_many_dft_r2c(2, n, 1, data, padded, 1, 0, spectrum, half, 1, 0, rigor);
}

fftwf_plan plan_c2r_2d(const Shape2d& shape, fftwf_complex* spectrum, float* out, unsigned rigor)
{
    // A multi-dimensional inverse cannot keep its input; it is scratch here.
    return fftwf_plan_dft_c2r_2d(int(shape.nrows), int(shape.ncols), spectrum, out,
                                 rigor | FFTW_DESTROY_INPUT);
}

// FFTW's own allocation, freed on leaving scope.
struct FftwBuffer {
    explicit FftwBuffer(std::size_t floats) : data(fftwf_alloc_real(floats))
    {
        if (!data) {
            TARVEL_THROW(RuntimeError() << errmsg{"FFTW could not allocate floats: " +
                                                  std::to_string(floats)});
        }
    }
    ~FftwBuffer() { fftwf_free(data); }
    FftwBuffer(const FftwBuffer&) = delete;
    FftwBuffer& operator=(const FftwBuffer&) = delete;
    float* data;
};

}  // namespace

Batch along_axis(std::ptrdiff_t nrows, std::ptrdiff_t ncols, int axis, int nthreads)
{
    // Column-major: element (r, c) sits at r + c * nrows.
    if (axis == 0) return {ncols, nrows, nrows, 1, nthreads};
    if (axis == 1) return {nrows, 1, ncols, nrows, nthreads};
    TARVEL_THROW(ValueError() << errmsg{"bad DFT axis (must be 0 or 1): " + std::to_string(axis)});
}

void c2c(const Batch& batch, Direction direction, const std::complex<float>* in,
         std::complex<float>* out)
{
    auto* fin = reinterpret_cast<fftwf_complex*>(const_cast<std::complex<float>*>(in));
    auto* fout = reinterpret_cast<fftwf_complex*>(out);
    const bool forward = direction == Direction::forward;
    const Kind kind = forward ? Kind::forward_c2c : Kind::backward_c2c;
    const PlanPtr plan = cached_plan(kind, batch, fin[0], fout[0], [&](unsigned rigor) {
        const GuruDims d = guru_dims(batch);
        return fftwf_plan_guru64_dft(1, &d.transform, 1, &d.loop, fin, fout,
                                     forward ? FFTW_FORWARD : FFTW_BACKWARD, rigor | k_keep_input);
    });
    fftwf_execute_dft(plan->get(), fin, fout);
}

void r2c(const Batch& batch, const float* in, std::complex<float>* out)
{
    auto* fin = const_cast<float*>(in);
    auto* fout = reinterpret_cast<fftwf_complex*>(out);
    const PlanPtr plan = cached_plan(Kind::forward_r2c, batch, fin, fout[0], [&](unsigned rigor) {
        const GuruDims d = guru_dims(batch);
        return fftwf_plan_guru64_dft_r2c(1, &d.transform, 1, &d.loop, fin, fout, rigor | k_keep_input);
    });
    fftwf_execute_dft_r2c(plan->get(), fin, fout);
    complete_hermitian(batch, out);
}

void r2c_2d_in_place(const Shape2d& shape, float* data)
{
    auto* spectrum = reinterpret_cast<fftwf_complex*>(data);
    const PlanPtr plan = cached_plan(Kind::forward_r2c_2d, batch_of(shape), data, data,
                                     [&](unsigned rigor) { return plan_r2c_2d(shape, data, rigor); });
    fftwf_execute_dft_r2c(plan->get(), data, spectrum);
}

void c2r_2d(const Shape2d& shape, std::complex<float>* spectrum, float* out)
{
    auto* fin = reinterpret_cast<fftwf_complex*>(spectrum);
    const PlanPtr plan = cached_plan(Kind::backward_c2r_2d, batch_of(shape), fin[0], out,
                                     [&](unsigned rigor) { return plan_c2r_2d(shape, fin, out, rigor); });
    fftwf_execute_dft_c2r(plan->get(), fin, out);
}

namespace {

// Drops the cached plans and sets the wisdom in use, under the planner lock:
// the plans are destroyed after it is released.
template <class Change>
void change_wisdom(Change&& change)
{
    PlanCache& cache = plan_cache();
    std::map<PlanKey, PlanPtr> dropped;
    std::lock_guard<std::mutex> lock(planner_mutex());
    if (!change(cache)) return;
    dropped.swap(cache.plans);
    cache.counts = PlanCounts{};
}

}  // namespace

bool import_wisdom(const std::string& path)
{
    bool imported = false;
    change_wisdom([&](PlanCache& cache) {
        // FFTW keeps its wisdom as it was when a file fails to import.
        imported = fftwf_import_wisdom_from_filename(path.c_str()) != 0;
        if (imported) cache.wisdom = true;
        return imported;
    });
    return imported;
}

void forget_wisdom()
{
    change_wisdom([](PlanCache& cache) {
        fftwf_forget_wisdom();
        cache.wisdom = false;
        return true;
    });
}

void measure_2d(const Shape2d& shape)
{
    const std::size_t nfreq = std::size_t(shape.ncols / 2 + 1);
    FftwBuffer padded(2 * nfreq * std::size_t(shape.nrows));
    FftwBuffer dense(std::size_t(shape.ncols) * std::size_t(shape.nrows));
    bool planned = false;
    change_wisdom([&](PlanCache& cache) {
        fftwf_plan_with_nthreads(shape.nthreads);
        const fftwf_plan plans[] = {
            plan_r2c_2d(shape, padded.data, FFTW_MEASURE),
            plan_c2r_2d(shape, reinterpret_cast<fftwf_complex*>(padded.data), dense.data, FFTW_MEASURE)};
        for (const fftwf_plan plan : plans) {
            if (plan) fftwf_destroy_plan(plan);
        }
        planned = plans[0] && plans[1];
        cache.wisdom = true;
        return true;
    });
    if (!planned) {
        TARVEL_THROW(RuntimeError() << errmsg{"FFTW could not plan a transform of shape: " +
                                              std::to_string(shape.nrows) + " x " +
                                              std::to_string(shape.ncols)});
    }
}

bool export_wisdom(const std::string& path)
{
    plan_cache();
    std::lock_guard<std::mutex> lock(planner_mutex());
    return fftwf_export_wisdom_to_filename(path.c_str()) != 0;
}

PlanCounts plan_counts()
{
    PlanCache& cache = plan_cache();
    std::lock_guard<std::mutex> lock(planner_mutex());
    return cache.counts;
}

}  // namespace Tarvel::Fftw
