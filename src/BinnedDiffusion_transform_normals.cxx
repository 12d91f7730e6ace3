// Standard-normal deviates for the batched fluctuation: Box-Muller pairs from
// two XorShift64 pools with fixed seeds, in one buffer shared by the process.
#include "detail/BinnedDiffusion_transform_normals.h"

#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"

#include "Tarvel/Exceptions.h"

#include <Kokkos_Random.hpp>

#include <cmath>
#include <string>

using namespace DuvIdoriv;

namespace {

using pool_type = Kokkos::Random_XorShift64_Pool<Kokkos::DefaultExecutionSpace>;
constexpr std::size_t SAMPLES_PER_ITEM = 256;

// Radius from pool 1, angle from pool 2. Work item i (256 deviates) is always
// drawn from generator state i mod nstreams, the items of one state in
// increasing order. The values thus depend on the number of states (the
// concurrency) but not on how the work is split among threads, and filling
// items [a, b) after [0, a) with the same pools gives what one fill of [0, b) gives.
template <class Pool>
struct generate_random {
    Kokkos::View<double*> normals;
    Pool rand_pool1;
    Pool rand_pool2;
    int samples;
    std::uint64_t range_min;
    std::uint64_t range_max1;
    std::uint64_t range_max2;
    int nstreams;
    std::size_t first_item, end_item;

    generate_random(Kokkos::View<double*> normals_, Pool pool1, Pool pool2, int samples_,
                    int nstreams_, std::size_t first_item_, std::size_t end_item_)
        : normals(normals_), rand_pool1(pool1), rand_pool2(pool2), samples(samples_),
          range_min(1), range_max1(0xfffffffffffffffeULL), range_max2(0xfffffffffffffffeULL),
          nstreams(nstreams_), first_item(first_item_), end_item(end_item_)
    {
    }

    /// Fill the work items of one generator state within [first_item, end_item).
    KOKKOS_INLINE_FUNCTION void operator()(int stream) const
    {
        auto g1 = rand_pool1.get_state(stream);
        auto g2 = rand_pool2.get_state(stream);
        const std::size_t skip = (stream + nstreams - first_item % nstreams) % nstreams;
        for (std::size_t item = first_item + skip; item < end_item; item += nstreams) {
            const std::size_t base = item * samples;
            for (int k = 0; k < samples / 2; ++k) {
                // u1 lies in (0, 1], so the logarithm stays finite.
                const double u1 = double(g1.urand64(range_min, range_max1)) / double(range_max1);
                const double u2 = double(g2.urand64(range_min, range_max2)) / double(range_max2);
                const double r = Kokkos::Experimental::sqrt(-2.0 * Kokkos::Experimental::log(u1));
                normals(base + 2 * k) = r * Kokkos::Experimental::cos(2 * PI * u2);
                normals(base + 2 * k + 1) = r * Kokkos::Experimental::sin(2 * PI * u2);
            }
        }
        rand_pool1.free_state(g1);
        rand_pool2.free_state(g2);
    }
};

/// The pools seeded 2020 (radii) and 2021 (angles), one state per thread.
struct SeededPools {
    pool_type radius, angle;
    int nstreams = 0;

    void seed()
    {
        nstreams = Kokkos::DefaultExecutionSpace().concurrency();
        radius.init(2020, nstreams);
        angle.init(2021, nstreams);
    }

    /// Fill work items [first_item, end_item), continuing the states.
    void fill(const Kokkos::View<double*>& normals, std::size_t first_item, std::size_t end_item)
    {
        Kokkos::parallel_for("BinnedDiffusion_transform::generate_random",
                             Kokkos::RangePolicy<Kokkos::DefaultExecutionSpace>(0, nstreams),
                             generate_random<pool_type>(normals, radius, angle,
                                                        int(SAMPLES_PER_ITEM), nstreams,
                                                        first_item, end_item));
        Kokkos::fence();
    }
};

// The deviates are the same for every object at one thread count (fixed for
// the runtime's lifetime), so one buffer serves the process. It is filled from
// the start as far as batches have needed it, which keeps a plane that reads
// few deviates (or none, without fluctuation) from paying for 1.6 GB of them.
// It is dropped before Kokkos finalises, so that no view outlives the runtime,
// and never destroyed itself: a runtime finalised by an exit handler that was
// registered before the first use runs the hook after static objects of that
// use have gone.
struct SharedNormals {
    Kokkos::View<double*> view;
    SeededPools pools;
    std::size_t filled_items = 0;
};

SharedNormals& shared()
{
    static SharedNormals* const normals = new SharedNormals;
    return *normals;
}

}  // namespace

Kokkos::View<double*> DuvIdoriv::detail::shared_normal_deviates()
{
    SharedNormals& s = shared();
    if (s.view.extent(0) == 0) {
        Kokkos::push_finalize_hook([] { shared() = SharedNormals{}; });
        s.pools.seed();
        s.filled_items = 0;
        s.view = Kokkos::View<double*>(
            Kokkos::view_alloc(Kokkos::WithoutInitializing, "BinnedDiffusion_transform::normals"),
            MAX_RANDOM_LENGTH);
    }
    return s.view;
}

void DuvIdoriv::detail::fill_shared_normal_deviates(std::size_t n)
{
    const Kokkos::View<double*> view = shared_normal_deviates();
    SharedNormals& s = shared();
    const std::size_t items = std::min(n + SAMPLES_PER_ITEM - 1, view.extent(0)) / SAMPLES_PER_ITEM;
    if (items <= s.filled_items) return;
    s.pools.fill(view, s.filled_items, items);
    s.filled_items = items;
}

void DuvIdoriv::fill_normal_deviates(const Kokkos::View<double*>& normals)
{
    if (normals.extent(0) % SAMPLES_PER_ITEM != 0 || normals.extent(0) > MAX_RANDOM_LENGTH) {
        TARVEL_THROW(Tarvel::ValueError()
                     << Tarvel::errmsg{"deviates buffer length is not a multiple of 256 up to " +
                                       std::to_string(MAX_RANDOM_LENGTH) + ": " +
                                       std::to_string(normals.extent(0))});
    }
    SeededPools fresh;
    fresh.seed();
    fresh.fill(normals, 0, normals.extent(0) / SAMPLES_PER_ITEM);
}

void BinnedDiffusion_transform::init_Device() { m_normals = detail::shared_normal_deviates(); }

void BinnedDiffusion_transform::clear_Device() {}

const Kokkos::View<double*>& BinnedDiffusion_transform::normals() const
{
    detail::fill_shared_normal_deviates(m_normals.extent(0));
    return m_normals;
}
