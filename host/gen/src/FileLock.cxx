#include "FileLock.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Tarvel {

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

FileLock::FileLock(std::string path, const std::string& who) : m_path(std::move(path))
{
    const auto fail = [&](const std::string& why) {
        if (m_fd >= 0) ::close(m_fd);
        TARVEL_THROW(IOError() << errmsg{who + ": cannot write '" + m_path + "': " + why});
    };
    // The holder renames or removes the file before it lets go: a lock taken on
    // a file no longer at the path is retried on what the path names now.
    for (;;) {
        // Not blocking on a FIFO; a link is never followed, as no writer makes one.
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (m_fd < 0) fail(errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
        struct stat held {};
        if (::fstat(m_fd, &held) != 0) fail(std::strerror(errno));
        if (!S_ISREG(held.st_mode)) fail("it is not a regular file");
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(m_fd, F_OFD_SETLK, &whole) != 0) {
            if (errno == EAGAIN || errno == EACCES) {
                fail("another writer (a job or a sink of this job) is writing it; give each its own file");
            }
            // Some network file systems have no locks: the file is written unguarded.
            Log::logger("io")->warn("{}: cannot lock '{}' ({}): a second writer of it would not be noticed", who,
                                    m_path, std::strerror(errno));
        }
        struct stat named {};
        if (::stat(m_path.c_str(), &named) == 0 && same_file(held, named)) return;
        ::close(m_fd);
    }
}

FileLock::~FileLock() { ::close(m_fd); }

}  // namespace Tarvel
