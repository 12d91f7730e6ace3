// An .npz writer killed in the middle of a commit, at every point of its
// writes: the file always reads as the archive of the last commit or of the
// one before it, never torn.
//
// The writer's writes go through pwrite and ftruncate, which this executable
// defines itself: the shared library's calls bind to them. In a child process
// they let a byte budget through and then end the process at once, as a kill
// would, with whatever part of the write the budget covered on disk.
#include "Tarvel/Gen/Npz.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace {

long long bytes_left = -1;  ///< what the writes may still put on disk; -1: no limit

ssize_t budgeted_pwrite(int fd, const void* buf, size_t size, off_t offset)
{
    if (bytes_left >= 0 && (long long)size > bytes_left) {
        if (bytes_left > 0) ::syscall(SYS_pwrite64, fd, buf, size_t(bytes_left), offset);
        ::_exit(0);
    }
    if (bytes_left >= 0) bytes_left -= (long long)size;
    return ::syscall(SYS_pwrite64, fd, buf, size, offset);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buf, size_t size, off_t offset)
{
    return budgeted_pwrite(fd, buf, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t size, off_t offset)
{
    return budgeted_pwrite(fd, buf, size, offset);
}

extern "C" int ftruncate(int fd, off_t size)
{
    if (bytes_left == 0) ::_exit(0);  // killed after the last write, before the cut
    return int(::syscall(SYS_ftruncate, fd, size));
}

extern "C" int ftruncate64(int fd, off_t size) { return ftruncate(fd, size); }

namespace {

using namespace Tarvel;
using tarvel_test::TempDir;

/// Values that hardly deflate, so a commit spans many pages.
std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist;
    std::vector<float> v(n);
    for (auto& x : v) x = dist(gen);
    return v;
}

const std::vector<float> first = noise(1 << 8, 1), second = noise(1 << 10, 2), third = noise(1 << 13, 3);

/// Commit "a" and "b", then "c" and "d" with the writes limited to budget
/// bytes (none when negative), in a child process; true when that child
/// finished its commits, false when the budget ended it.
bool write_in_child(const std::string& path, long long budget)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        Npz::Writer w(path);
        w.add("a", first);
        w.add("b", second);
        w.commit();
        bytes_left = budget;
        w.add("c", third);
        w.add("d", std::vector<std::int32_t>{4, 5});
        w.commit();
        bytes_left = -1;
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    return WEXITSTATUS(status) == 3;
}

}  // namespace

TEST(NpzKilled, EveryCutOfACommitLeavesAWholeArchive)
{
    TempDir dir;
    const std::string path = dir.path() + "/out.npz";
    ASSERT_TRUE(write_in_child(path, -1));
    const auto whole = std::filesystem::file_size(path);
    ASSERT_FALSE(write_in_child(path, 0));
    const auto before = std::filesystem::file_size(path);

    // Every byte of the commit's first write (the copy of the directory) and
    // beyond, then steps through the rest, up to the writes' end.
    std::set<long long> budgets;
    for (long long b = 0; b < 400; ++b) budgets.insert(b);
    for (long long b = 400; b < (long long)(whole + before); b += 127) budgets.insert(b);
    const std::vector<std::string> committed{"a", "b"}, next{"a", "b", "c", "d"};
    std::vector<std::string> readable;  // the files numpy must read too
    int torn_copies = 0;  // cuts inside the copy, read from the directory before it
    bool finished = false;
    for (const long long budget : budgets) {
        SCOPED_TRACE("killed after " + std::to_string(budget) + " bytes");
        finished = write_in_child(path, budget);
        Npz::Reader r(path);
        const auto names = r.names();
        ASSERT_TRUE(names == committed || names == next) << names.size();
        EXPECT_EQ(r.read("b").values<float>(), second);
        if (names == next) {
            EXPECT_EQ(r.read("c").values<float>(), third);
        }
        if (r.unread_tail() == 0) {
            const std::string copy = dir.path() + "/cut" + std::to_string(budget) + ".npz";
            std::filesystem::copy_file(path, copy);
            readable.push_back(copy);
        }
        else {
            ++torn_copies;
            EXPECT_EQ(names, committed);
        }
        if (finished) break;
    }
    EXPECT_TRUE(finished) << "no budget let the commit finish";
    EXPECT_GT(torn_copies, 0) << "no cut fell inside the copy of the directory";

    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) {
        GTEST_SKIP() << "/usr/bin/python3 with numpy is not available";
    }
    std::ofstream(dir.path() + "/check.py") << R"(
import sys
import zipfile
import numpy as np
for name in sys.argv[1:]:
    with zipfile.ZipFile(name) as z:
        assert z.testzip() is None, name
    f = np.load(name)
    assert sorted(f.files) in (['a', 'b'], ['a', 'b', 'c', 'd']), (name, f.files)
    assert f['b'].shape == (1 << 10,), name
)";
    std::string command = "/usr/bin/python3 '" + dir.path() + "/check.py'";
    for (const auto& file : readable) command += " '" + file + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}
