// Standard output of a benchmark's timed region: the plugin writes long
// diagnostics there, which a benchmark discards or keeps in memory to read
// timing lines back after the region.
#ifndef TARVEL_BENCH_STDOUTREDIRECT_H
#define TARVEL_BENCH_STDOUTREDIRECT_H

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string_view>

/// Points file descriptor 1 at another file for the guard's lifetime; C and
/// C++ streams are flushed at both ends so no line lands on the wrong side.
class StdoutRedirect {
public:
    /// Into /dev/null.
    StdoutRedirect() : StdoutRedirect(open("/dev/null", O_WRONLY), true) {}
    /// Into target, which stays open and the caller's.
    explicit StdoutRedirect(int target) : StdoutRedirect(target, false) {}
    ~StdoutRedirect()
    {
        flush();
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
    }
    StdoutRedirect(const StdoutRedirect&) = delete;
    StdoutRedirect& operator=(const StdoutRedirect&) = delete;

private:
    StdoutRedirect(int target, bool owned)
    {
        if (target < 0) throw std::runtime_error("StdoutRedirect: no file to send stdout to");
        flush();
        m_saved = dup(STDOUT_FILENO);
        dup2(target, STDOUT_FILENO);
        if (owned) close(target);
    }
    static void flush()
    {
        std::cout.flush();
        std::fflush(stdout);
    }

    int m_saved = -1;
};

/// An anonymous in-memory file to point stdout at (see StdoutRedirect).
class StdoutCapture {
public:
    StdoutCapture() : m_fd(memfd_create("captured-stdout", 0))
    {
        if (m_fd < 0) throw std::runtime_error("StdoutCapture: memfd_create failed");
    }
    ~StdoutCapture() { close(m_fd); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    int fd() const { return m_fd; }

    /// Sum of the numbers that follow every occurrence of prefix, read in
    /// place (the captured text can be hundreds of megabytes).
    double sum_after(std::string_view prefix) const
    {
        struct stat st {};
        if (fstat(m_fd, &st) != 0 || st.st_size == 0) return 0;
        const std::size_t size = std::size_t(st.st_size);
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, m_fd, 0);
        if (mapped == MAP_FAILED) throw std::runtime_error("StdoutCapture: mmap failed");
        const std::string_view text(static_cast<const char*>(mapped), size);
        double sum = 0;
        for (auto at = text.find(prefix); at != text.npos; at = text.find(prefix, at + 1)) {
            const char* number = text.data() + at + prefix.size();
            double value = 0;
            std::from_chars(number, text.data() + size, value);
            sum += value;
        }
        munmap(mapped, size);
        return sum;
    }

private:
    int m_fd;
};

#endif
