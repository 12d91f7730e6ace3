/*
 * Runs queued functions one at a time, in posting order, on a single thread. Posting adds to the
 * queue under the mutex and wakes the loop, which takes one function under the lock and runs it
 * unlocked. Stopping refuses new work, lets the queue drain, then joins.
 */
#include "SimulationThread.h"

#include "Tarvel/Exceptions.h"

namespace Tarvel::Python {

// The thread starts here; m_thread is declared last so that loop() finds the mutex and queue
// already built.
SimulationThread::SimulationThread() : m_thread([this] { loop(); }) {}

SimulationThread::~SimulationThread() { stop(); }

void SimulationThread::post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            TARVEL_THROW(RuntimeError() << errmsg{"the simulation thread has stopped (the interpreter is exiting)"});
        }
        m_queue.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SimulationThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

void SimulationThread::loop()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) return;
            work = std::move(m_queue.front());
            m_queue.pop_front();
        }
        work();  // a packaged task: what it throws goes to its future
    }
}

}  // namespace Tarvel::Python
