// FrameWorkspacePool: a workspace is held by one lease at a time and reused
// by the next.
#include "TarvelDuvIdoriv/FrameWorkspace.h"

#include <gtest/gtest.h>

using DuvIdoriv::FrameWorkspace;
using DuvIdoriv::FrameWorkspacePool;

TEST(FrameWorkspacePool, LeasesHeldTogetherNeverShareAWorkspace)
{
    FrameWorkspacePool::Lease first = FrameWorkspacePool::lease();
    FrameWorkspacePool::Lease second = FrameWorkspacePool::lease();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first.get(), second.get());
    FrameWorkspace* const returned_last = second.get();
    const std::size_t made = FrameWorkspacePool::size();
    EXPECT_GE(made, 2u);

    first.reset();
    second.reset();
    // Leases one after another take the most recently returned workspace and make none.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(FrameWorkspacePool::lease().get(), returned_last);
    EXPECT_EQ(FrameWorkspacePool::size(), made);
}

TEST(FrameWorkspacePool, ReleasingIdleWorkspacesLeavesTheLeasedOnes)
{
    FrameWorkspacePool::Lease kept = FrameWorkspacePool::lease();
    FrameWorkspacePool::lease().reset();  // one more, idle
    FrameWorkspacePool::release_idle();
    EXPECT_EQ(FrameWorkspacePool::size(), 1u);
    FrameWorkspace* const held = kept.get();
    kept.reset();
    EXPECT_EQ(FrameWorkspacePool::lease().get(), held);
}
