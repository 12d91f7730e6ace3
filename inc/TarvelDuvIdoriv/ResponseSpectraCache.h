/// The response spectra of the FFT convolution, kept by plane response and
/// window shape, least recently used dropped first beyond a byte budget.
///
/// Every convolution workspace shares one cache unless given its own, so a
/// window shape's spectra are made once per job: by its first event, for all
/// later events and for every DepoTransform of the job using the same plane
/// responses. It may be used from several threads at once.
#ifndef TARVELDUVIDORIV_RESPONSESPECTRACACHE_H
#define TARVELDUVIDORIV_RESPONSESPECTRACACHE_H

#include "Tarvel/IPlaneImpactResponse.h"
#include "Tarvel/LargeBuffer.h"
#include "Tarvel/RealDft2d.h"

#include <complex>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace DuvIdoriv {

/// Each impact group's responses by wire offset.
using group_responses_t = std::vector<std::map<int, Tarvel::IImpactResponse::pointer>>;

/// One half spectrum, as large as a window's grid: mapped as a LargeBuffer is.
using spectrum_t = std::vector<std::complex<float>, Tarvel::LargeAllocator<std::complex<float>>>;

/// The half spectra (RealDft2d layout) of every group's responses on one
/// window shape, scaled by 1 / (nrows * ncols) so that the unnormalised
/// inverse of their products is the convolution.
struct ResponseSpectra {
    int nrows = 0, ncols = 0;
    std::vector<spectrum_t> groups;

    std::size_t bytes() const;
};

class ResponseSpectraCache {
public:
    /// Spectra are kept while they take at most this many bytes in all: room
    /// for those of several anodes, as the frames of a job cycle through all
    /// of them, and a least-recently-used cache smaller than that set would
    /// drop each before it is used again.
    static constexpr std::size_t default_budget = std::size_t(6) << 30;

    explicit ResponseSpectraCache(std::size_t budget = default_budget);

    /// The cache of the process, with the default budget.
    static std::shared_ptr<ResponseSpectraCache> shared();

    /// One plane's spectra: those of these responses of plane response `pir`
    /// on a window of nrows x ncols. The responses must be those `pir` gives:
    /// they are not part of the key.
    struct Request {
        Tarvel::IPlaneImpactResponse::pointer pir;
        const group_responses_t* responses;
        int nrows, ncols;
    };
    /// The spectra of every request, computed unless the same plane response
    /// (the same object, still alive) and shape are among the kept ones; those
    /// not kept are made together, every group of every plane side by side
    /// (a plane has fewer groups than a machine has threads).
    std::vector<std::shared_ptr<const ResponseSpectra>> spectra(const std::vector<Request>& requests);
    /// Forget every kept spectrum (a plane response may have been reconfigured).
    void clear();
    /// Forget the spectra of these plane responses, e.g. when their frames
    /// are done (freed when no frame holds them any more).
    void release(const std::vector<Tarvel::IPlaneImpactResponse::pointer>& pirs);

    std::size_t bytes() const;
    std::size_t budget() const { return m_budget; }
    /// How many spectra this cache has computed in all.
    std::size_t computed() const;

private:
    struct Key {
        const Tarvel::IPlaneImpactResponse* pir;
        int nrows, ncols;
        bool operator<(const Key& o) const;
    };
    struct Entry {
        Key key;
        std::weak_ptr<const Tarvel::IPlaneImpactResponse> owner;  // a new object may reuse the address
        std::shared_ptr<const ResponseSpectra> spectra;
    };
    using lru_list = std::list<Entry>;

    std::shared_ptr<const ResponseSpectra> find(const Key& key, const Tarvel::IPlaneImpactResponse::pointer& pir);
    void keep(const Key& key, const Tarvel::IPlaneImpactResponse::pointer& pir,
              const std::shared_ptr<const ResponseSpectra>& made);
    void forget(lru_list::iterator entry);

    const std::size_t m_budget;
    mutable std::mutex m_mutex;
    std::size_t m_bytes = 0;
    std::size_t m_computed = 0;
    lru_list m_lru;  // most recently used first
    std::map<Key, lru_list::iterator> m_index;
};

}  // namespace DuvIdoriv

#endif
