// Capture what code writes to standard output and standard error (C++
// streams and C stdio alike, through the file descriptors), for tests and
// benchmarks.
#ifndef TARVEL_TEST_CAPTURESTREAMS_H
#define TARVEL_TEST_CAPTURESTREAMS_H

#include <functional>
#include <string>
#include <string_view>

namespace tarvel_test {

/// An anonymous in-memory file to redirect a stream into (Tarvel::StreamRedirect).
class MemoryFile {
public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int fd() const { return m_fd; }
    /// Everything written so far.
    std::string text() const;
    /// Sum of the numbers that follow every occurrence of prefix, read in
    /// place (the text can be hundreds of megabytes).
    double sum_after(std::string_view prefix) const;

private:
    int m_fd;
};

struct Captured {
    std::string out;
    std::string err;
};

/// Run fn with standard output and standard error redirected; returns both
/// texts. An exception from fn propagates after the streams are restored.
Captured capture(const std::function<void()>& fn);

}  // namespace tarvel_test

#endif
