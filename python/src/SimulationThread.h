/// The one thread on which the module does all work with the host's components.
///
/// The Kokkos OpenMP back end only runs kernels from the thread that started
/// it, and the component registry is not made for concurrent use, so every
/// Python thread's work is queued here. Callers wait without holding the GIL.
#ifndef TARVELPYTHON_SIMULATIONTHREAD_H
#define TARVELPYTHON_SIMULATIONTHREAD_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace Tarvel::Python {

class SimulationThread {
public:
    SimulationThread();
    /// Joins the thread if stop() was not called.
    ~SimulationThread();

    /// Queue fn; the future gives its result or rethrows what it threw. Raises
    /// RuntimeError once the thread has stopped.
    template <class Fn>
    auto submit(Fn fn) -> std::future<decltype(fn())>
    {
        using Result = decltype(fn());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
        post([task] { (*task)(); });
        return task->get_future();
    }

    /// Run what is queued, then end the thread; later submissions are refused.
    void stop();

private:
    void post(std::function<void()> work);
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace Tarvel::Python

#endif
