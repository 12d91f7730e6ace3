// Redirection of a standard file descriptor.
#include "Tarvel/StreamRedirect.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/OutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace Tarvel {

namespace {

// Text still buffered in any stream belongs to the old destination.
void flush_streams()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

}  // namespace

StreamRedirect::StreamRedirect(int stream_fd, const std::string& path) : m_stream_fd(stream_fd)
{
    require_existing_folder_of(path);
    // O_CLOEXEC keeps this temporary descriptor from child processes; the copy dup2 makes does not
    // inherit the flag, so children still see the redirected stream.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        TARVEL_THROW(IOError() << errmsg{"cannot open \"" + path + "\" for writing: " +
                                         std::strerror(errno)});
    }
    // Afterwards the stream's descriptor refers to the open file itself, so fd can be closed.
    redirect_to(fd);
    ::close(fd);
}

StreamRedirect::StreamRedirect(int stream_fd, int target) : m_stream_fd(stream_fd)
{
    if (target < 0) {
        TARVEL_THROW(ValueError() << errmsg{"StreamRedirect: no file to send descriptor " +
                                            std::to_string(stream_fd) + " to"});
    }
    redirect_to(target);
}

void StreamRedirect::redirect_to(int target)
{
    // Has to come before dup2, or text written earlier would end up in the new target.
    flush_streams();
    m_saved_fd = ::dup(m_stream_fd);
    if (m_saved_fd < 0 || ::dup2(target, m_stream_fd) < 0) {
        // Taken before close(), which may overwrite errno.
        const std::string why = std::strerror(errno);
        if (m_saved_fd >= 0) ::close(m_saved_fd);
        // -1 means nothing is redirected, which restore() relies on.
        m_saved_fd = -1;
        TARVEL_THROW(IOError() << errmsg{"cannot redirect descriptor " +
                                         std::to_string(m_stream_fd) + ": " + why});
    }
}

void StreamRedirect::restore()
{
    // Makes a second call harmless, such as the destructor's after an explicit restore().
    if (m_saved_fd < 0) return;
    // Text written during the redirection is still buffered and belongs in the target, so it goes
    // out before the descriptor is switched back.
    flush_streams();
    ::dup2(m_saved_fd, m_stream_fd);
    ::close(m_saved_fd);
    m_saved_fd = -1;
}

StreamRedirect::~StreamRedirect() { restore(); }

}  // namespace Tarvel
