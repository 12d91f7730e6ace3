// Points one of the process's standard streams (file descriptor 1 or 2, so C
// stdio and C++ streams alike) at another file for the guard's lifetime.
#ifndef TARVEL_STREAMREDIRECT_H
#define TARVEL_STREAMREDIRECT_H

#include <string>

namespace Tarvel {

class StreamRedirect {
public:
    /// Redirect stream_fd into the file at path (created or truncated); raises
    /// IOError naming the path when it cannot be opened.
    StreamRedirect(int stream_fd, const std::string& path);
    /// Redirect stream_fd into target, an open descriptor that stays the caller's.
    StreamRedirect(int stream_fd, int target);
    /// Restores the original stream.
    ~StreamRedirect();
    StreamRedirect(const StreamRedirect&) = delete;
    StreamRedirect& operator=(const StreamRedirect&) = delete;

    /// Restore the original stream now; later calls do nothing.
    void restore();

private:
    void redirect_to(int target);

    int m_stream_fd;
    int m_saved_fd = -1;
};

}  // namespace Tarvel

#endif
