// The process's pool of frame workspaces, lent one frame at a time.
#include "TarvelDuvIdoriv/FrameWorkspace.h"

#include <mutex>

namespace DuvIdoriv {

namespace {

struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<FrameWorkspace>> idle;  // most recently returned last
    std::size_t made = 0;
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
    {
        const std::lock_guard<std::mutex> lock(p.mutex);
        if (!p.idle.empty()) {
            Lease taken(p.idle.back().release());
            p.idle.pop_back();
            return taken;
        }
        ++p.made;
    }
    return Lease(new FrameWorkspace);
}

std::size_t FrameWorkspacePool::size()
{
    Pool& p = pool();
    const std::lock_guard<std::mutex> lock(p.mutex);
    return p.made;
}

void FrameWorkspacePool::release_idle()
{
    Pool& p = pool();
    std::vector<std::unique_ptr<FrameWorkspace>> idle;
    {
        const std::lock_guard<std::mutex> lock(p.mutex);
        idle.swap(p.idle);
        p.made -= idle.size();
    }
    // Freed here, outside the lock: giving a job's buffers back takes a while.
}

}  // namespace DuvIdoriv
