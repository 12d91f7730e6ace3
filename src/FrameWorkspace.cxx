// The process's pool of frame workspaces, lent one frame at a time.
#include "TarvelDuvIdoriv/FrameWorkspace.h"

#include <mutex>

namespace DuvIdoriv {

namespace {

struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<FrameWorkspace>> idle;  // most recently returned last
    std::size_t made = 0;
    unsigned long generation = 0;
};

/// Never destroyed: a simulation destroyed at exit may still give its workspace back.
Pool& pool()
{
    static Pool* const p = new Pool;
    return *p;
}

}  // namespace

void FrameWorkspacePool::GiveBack::operator()(FrameWorkspace* workspace) const
{
    Pool& p = pool();
    const std::lock_guard<std::mutex> lock(p.mutex);
    p.idle.emplace_back(workspace);
}

FrameWorkspacePool::Lease FrameWorkspacePool::lease()
{
    Pool& p = pool();
    std::unique_ptr<FrameWorkspace> taken;
    unsigned long generation = 0;
    {
        const std::lock_guard<std::mutex> lock(p.mutex);
        generation = p.generation;
        if (!p.idle.empty()) {
            taken = std::move(p.idle.back());
            p.idle.pop_back();
        }
        else {
            ++p.made;
        }
    }
    if (!taken) {
        taken = std::make_unique<FrameWorkspace>();
        taken->m_generation = generation;
    }
    // Only the lease holds it now: its spectra are cleared outside the lock.
    if (taken->m_generation != generation) {
        taken->convolution.clear_spectra();
        taken->m_generation = generation;
    }
    return Lease(taken.release());
}

void FrameWorkspacePool::forget_spectra()
{
    Pool& p = pool();
    const std::lock_guard<std::mutex> lock(p.mutex);
    ++p.generation;
}

std::size_t FrameWorkspacePool::size()
{
    Pool& p = pool();
    const std::lock_guard<std::mutex> lock(p.mutex);
    return p.made;
}

}  // namespace DuvIdoriv
