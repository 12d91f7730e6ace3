/// An exception that leaves an OpenMP parallel region ends the program
/// (std::terminate). Bodies run in a region go through run(), which keeps the
/// first exception thrown; rethrow() after the region raises it on the calling
/// thread. Once one body has failed the others are skipped.
#ifndef TARVEL_PARALLELERRORS_H
#define TARVEL_PARALLELERRORS_H

#include <atomic>
#include <exception>
#include <mutex>

namespace Tarvel {

class ParallelErrors {
public:
    template <class Body>
    void run(Body&& body) noexcept
    {
        if (m_failed.load(std::memory_order_relaxed)) return;
        try {
            body();
        }
        catch (...) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_first) m_first = std::current_exception();
            m_failed = true;
        }
    }

    void rethrow() const
    {
        if (m_first) std::rethrow_exception(m_first);
    }

private:
    std::atomic<bool> m_failed{false};
    std::mutex m_mutex;
    std::exception_ptr m_first;
};

}  // namespace Tarvel

#endif
