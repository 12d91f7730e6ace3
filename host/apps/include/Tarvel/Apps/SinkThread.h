// The sink's work on one event done on a thread of its own, so that the next
// event is simulated meanwhile: a queue of one event. Errors of the sink come
// back to the thread that hands it work, at the next hand-over or wait.
#ifndef TARVELAPPS_SINKTHREAD_H
#define TARVELAPPS_SINKTHREAD_H

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace Tarvel::App {

class SinkThread {
public:
    /// Start the thread; the OpenMP regions of the work run on as many threads
    /// as the caller's would.
    SinkThread();
    /// Wait for the work handed over, then stop; its error, if any, is dropped.
    ~SinkThread();
    SinkThread(const SinkThread&) = delete;
    SinkThread& operator=(const SinkThread&) = delete;

    /// Wait for the previous work to end, then start this one. Raises the
    /// error the previous work raised (and starts nothing).
    void hand_over(std::function<void()> work);
    /// Wait for the work handed over to end; raises its error.
    void wait();
    /// Raise the error of work that has ended, without waiting.
    void rethrow_if_failed();

private:
    void serve(int nthreads);
    /// Raise and clear m_error; called with the lock held.
    void rethrow_error();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_work;  ///< handed over and not yet ended
    std::exception_ptr m_error;
    bool m_stopping = false;
    std::thread m_thread;  ///< last: started once the rest is set
};

}  // namespace Tarvel::App

#endif
