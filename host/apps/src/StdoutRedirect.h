// Sends the process's standard output (file descriptor 1, so C stdio and C++
// streams alike) to a file for the guard's lifetime.
#ifndef TARVELAPPS_STDOUTREDIRECT_H
#define TARVELAPPS_STDOUTREDIRECT_H

#include <string>

namespace Tarvel::App {

class StdoutRedirect {
public:
    /// Redirect to this file (created or truncated); raises IOError when it cannot be opened.
    explicit StdoutRedirect(const std::string& path);
    /// Restore the original standard output.
    ~StdoutRedirect();
    StdoutRedirect(const StdoutRedirect&) = delete;
    StdoutRedirect& operator=(const StdoutRedirect&) = delete;

private:
    int m_saved_fd;
};

}  // namespace Tarvel::App

#endif
