/*
 * Runs a function while standard output and standard error point at temporary files, and returns
 * the text that landed there. Each redirect keeps a duplicate of the original descriptor, and
 * finish() puts it back before reading the file. If the function throws, both streams are restored
 * first and the exception goes on to the caller.
 */
#include "CaptureStreams.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace tarvel_test {

namespace {
// Redirects one file descriptor into a temporary file for the guard's lifetime.
class FdRedirect {
public:
    explicit FdRedirect(int fd) : m_fd(fd)
    {
        // C stdio text buffered earlier must leave first, or it would end up in the capture.
        std::fflush(nullptr);
        m_file = std::tmpfile();
        if (!m_file) throw std::runtime_error("capture: cannot make a temporary file");
        m_saved = ::dup(fd);
        ::dup2(::fileno(m_file), fd);
    }
    std::string finish()
    {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
        // Marks the redirect as finished, so the destructor does not restore a second time.
        m_saved = -1;
        std::rewind(m_file);
        std::string text;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0) text.append(buf, n);
        std::fclose(m_file);
        m_file = nullptr;
        return text;
    }
    ~FdRedirect()
    {
        if (m_saved >= 0) finish();
    }

private:
    int m_fd;
    int m_saved = -1;
    std::FILE* m_file = nullptr;
};
}  // namespace

Captured capture(const std::function<void()>& fn)
{
    FdRedirect out(STDOUT_FILENO), err(STDERR_FILENO);
    try {
        fn();
    }
    catch (...) {
        out.finish();
        err.finish();
        throw;
    }
    Captured c;
    c.out = out.finish();
    c.err = err.finish();
    return c;
}

}  // namespace tarvel_test
