// Redirection of file descriptor 1.
#include "StdoutRedirect.h"

#include "Tarvel/Exceptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace Tarvel::App {

namespace {

// Text still buffered in either stream belongs to the old destination.
void flush_stdout()
{
    std::cout.flush();
    std::fflush(stdout);
}

}  // namespace

StdoutRedirect::StdoutRedirect(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        TARVEL_THROW(IOError() << errmsg{"cannot open \"" + path + "\" for the diagnostic output: " +
                                         std::strerror(errno)});
    }
    flush_stdout();
    m_saved_fd = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutRedirect::~StdoutRedirect()
{
    flush_stdout();
    ::dup2(m_saved_fd, STDOUT_FILENO);
    ::close(m_saved_fd);
}

}  // namespace Tarvel::App
