// ResponseSpectraCache: the response spectra of the convolution, made once per
// plane response and window shape.
#include "TarvelDuvIdoriv/ResponseSpectraCache.h"

#include "Tarvel/Waveform.h"

#include <Kokkos_Core.hpp>

#include <algorithm>
#include <tuple>

using namespace Tarvel;

namespace DuvIdoriv {

namespace {

/// One group's responses laid out for circular convolution on the window:
/// row d holds the response at wire offset d (negative offsets wrap to the
/// last rows), cut at or zero-filled to ncols ticks, scaled, then transformed.
spectrum_t group_spectrum(const std::map<int, IImpactResponse::pointer>& responses, const RealDft2d& dft)
{
    const int nrows = dft.nrows(), ncols = dft.ncols();
    const std::size_t ld = std::size_t(dft.ld());
    const float scale = 1.0f / (float(nrows) * float(ncols));
    // The spectrum's own memory holds the padded real array it is made from:
    // no second array to fault in and copy.
    spectrum_t spectrum(dft.size() / 2);
    float* grid = reinterpret_cast<float*>(spectrum.data());
    for (const auto& [offset, response] : responses) {
        const realseq_t wave = Waveform::idft(response->spectrum());
        const std::size_t row = std::size_t(offset >= 0 ? offset : nrows + offset);
        const int n = std::min<int>(ncols, int(wave.size()));
        for (int col = 0; col < n; ++col) grid[row * ld + std::size_t(col)] = wave[col] * scale;
    }
    dft.forward(grid);
    return spectrum;
}

}  // namespace

std::size_t ResponseSpectra::bytes() const
{
    std::size_t n = 0;
    for (const auto& g : groups) n += g.size() * sizeof(std::complex<float>);
    return n;
}

bool ResponseSpectraCache::Key::operator<(const Key& o) const
{
    return std::tie(pir, nrows, ncols) < std::tie(o.pir, o.nrows, o.ncols);
}

ResponseSpectraCache::ResponseSpectraCache(std::size_t budget) : m_budget(budget) {}

std::shared_ptr<ResponseSpectraCache> ResponseSpectraCache::shared()
{
    static const auto cache = std::make_shared<ResponseSpectraCache>();
    return cache;
}

std::vector<std::shared_ptr<const ResponseSpectra>> ResponseSpectraCache::spectra(
    const std::vector<Request>& requests)
{
    std::vector<std::shared_ptr<const ResponseSpectra>> found(requests.size());
    // Made unlocked: two threads wanting the same spectra make the same bits.
    std::vector<std::shared_ptr<ResponseSpectra>> made(requests.size());
    std::vector<std::unique_ptr<RealDft2d>> singles(requests.size());
    struct Task {
        std::size_t request, group;
    };
    std::vector<Task> tasks;
    std::map<Key, std::size_t> making;  // the first request of each key made here
    std::vector<std::size_t> same_as(requests.size());
    for (std::size_t r = 0; r < requests.size(); ++r) {
        const Request& q = requests[r];
        const Key key{q.pir.get(), q.nrows, q.ncols};
        same_as[r] = making.emplace(key, r).first->second;
        if (same_as[r] != r) continue;  // two faces may share a plane response and a window shape
        found[r] = find(key, q.pir);
        if (found[r]) continue;
        made[r] = std::make_shared<ResponseSpectra>();
        made[r]->nrows = q.nrows;
        made[r]->ncols = q.ncols;
        made[r]->groups.resize(q.responses->size());
        // One thread per group, as the charge's transforms run.
        singles[r] = std::make_unique<RealDft2d>(q.nrows, q.ncols, 1);
        for (std::size_t g = 0; g < q.responses->size(); ++g) tasks.push_back({r, g});
    }
    const Task* task = tasks.data();
    Kokkos::parallel_for(
        "ResponseSpectraCache::spectra",
        Kokkos::RangePolicy<Kokkos::DefaultHostExecutionSpace, Kokkos::Schedule<Kokkos::Dynamic>>(0, tasks.size()),
        [&](const std::size_t i) {
            const std::size_t r = task[i].request, g = task[i].group;
            made[r]->groups[g] = group_spectrum((*requests[r].responses)[g], *singles[r]);
        });
    for (std::size_t r = 0; r < requests.size(); ++r) {
        if (made[r]) {
            const Request& q = requests[r];
            keep(Key{q.pir.get(), q.nrows, q.ncols}, q.pir, made[r]);
            found[r] = made[r];
        }
        found[r] = found[same_as[r]];
    }
    return found;
}

std::shared_ptr<const ResponseSpectra> ResponseSpectraCache::find(const Key& key,
                                                                  const IPlaneImpactResponse::pointer& pir)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_index.find(key);
    if (it == m_index.end()) return nullptr;
    if (it->second->owner.lock() != pir) {  // another object at the address of a gone one
        forget(it->second);
        return nullptr;
    }
    m_lru.splice(m_lru.begin(), m_lru, it->second);
    return it->second->spectra;
}

void ResponseSpectraCache::keep(const Key& key, const IPlaneImpactResponse::pointer& pir,
                                const std::shared_ptr<const ResponseSpectra>& made)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_computed;
    if (const auto it = m_index.find(key); it != m_index.end()) forget(it->second);
    const std::size_t bytes = made->bytes();
    if (bytes > m_budget) return;
    while (!m_lru.empty() && m_bytes + bytes > m_budget) forget(std::prev(m_lru.end()));
    m_lru.push_front({key, pir, made});
    m_index[key] = m_lru.begin();
    m_bytes += bytes;
}

void ResponseSpectraCache::forget(lru_list::iterator entry)
{
    m_bytes -= entry->spectra->bytes();
    m_index.erase(entry->key);
    m_lru.erase(entry);
}

void ResponseSpectraCache::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lru.clear();
    m_index.clear();
    m_bytes = 0;
}

void ResponseSpectraCache::release(const std::vector<Tarvel::IPlaneImpactResponse::pointer>& pirs)
{
    lru_list dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto entry = m_lru.begin(); entry != m_lru.end();) {
            const auto next = std::next(entry);
            const bool theirs = std::any_of(pirs.begin(), pirs.end(),
                                            [&](const auto& pir) { return pir.get() == entry->key.pir; });
            if (theirs) {
                m_bytes -= entry->spectra->bytes();
                m_index.erase(entry->key);
                dropped.splice(dropped.end(), m_lru, entry);
            }
            entry = next;
        }
    }
    // Freed here, outside the lock.
}

std::size_t ResponseSpectraCache::bytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

std::size_t ResponseSpectraCache::computed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_computed;
}

}  // namespace DuvIdoriv
