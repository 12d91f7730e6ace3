// The sink's thread: one piece of work at a time, its error kept for the caller.
#include "Tarvel/Apps/SinkThread.h"

#include <omp.h>

namespace Tarvel::App {

SinkThread::SinkThread() : m_thread([this, n = omp_get_max_threads()] { serve(n); }) {}

SinkThread::~SinkThread()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_work; });
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void SinkThread::serve(int nthreads)
{
    // A new thread starts from the runtime's defaults, not from the count the
    // job set on the thread that made this one.
    omp_set_num_threads(nthreads);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || m_work; });
        if (!m_work) return;
        lock.unlock();
        std::exception_ptr error;
        try {
            m_work();
        }
        catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        m_error = error;
        m_work = nullptr;
        m_changed.notify_all();
    }
}

void SinkThread::rethrow_error()
{
    if (!m_error) return;
    const std::exception_ptr error = m_error;
    m_error = nullptr;
    std::rethrow_exception(error);
}

void SinkThread::hand_over(std::function<void()> work)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_work; });
        rethrow_error();
        m_work = std::move(work);
    }
    m_changed.notify_all();
}

void SinkThread::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_work; });
    rethrow_error();
}

void SinkThread::rethrow_if_failed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    rethrow_error();
}

}  // namespace Tarvel::App
