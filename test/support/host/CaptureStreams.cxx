/*
 * Captures output in anonymous in-memory files: capture() makes two, points standard output and
 * standard error at them while fn runs, and reads them back afterwards. text() copies the whole
 * content out, while sum_after() maps the file and adds up numbers without a copy.
 */
#include "CaptureStreams.h"

#include "Tarvel/StreamRedirect.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <stdexcept>

namespace tarvel_test {

namespace {

std::size_t file_size(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::runtime_error("MemoryFile: fstat failed");
    return std::size_t(st.st_size);
}

}  // namespace

MemoryFile::MemoryFile() : m_fd(::memfd_create("tarvel-captured", MFD_CLOEXEC))
{
    if (m_fd < 0) throw std::runtime_error("MemoryFile: memfd_create failed");
}

MemoryFile::~MemoryFile() { ::close(m_fd); }

std::string MemoryFile::text() const
{
    std::string text(file_size(m_fd), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        // pread may return less than asked for, and it leaves the file offset alone, so later
        // writes still append.
        const ssize_t n = ::pread(m_fd, text.data() + done, text.size() - done, off_t(done));
        if (n <= 0) throw std::runtime_error("MemoryFile: read failed");
        done += std::size_t(n);
    }
    return text;
}

double MemoryFile::sum_after(std::string_view prefix) const
{
    const std::size_t size = file_size(m_fd);
    // mmap refuses a length of zero.
    if (size == 0) return 0;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, m_fd, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("MemoryFile: mmap failed");
    const std::string_view text(static_cast<const char*>(mapped), size);
    double sum = 0;
    for (auto at = text.find(prefix); at != text.npos; at = text.find(prefix, at + 1)) {
        double value = 0;
        // Without a number right after the prefix, value stays 0 and adds nothing.
        std::from_chars(text.data() + at + prefix.size(), text.data() + size, value);
        sum += value;
    }
    ::munmap(mapped, size);
    return sum;
}

Captured capture(const std::function<void()>& fn)
{
    // The files outlive the redirects, whose scope ends before the text is read.
    MemoryFile out, err;
    {
        Tarvel::StreamRedirect to_out(STDOUT_FILENO, out.fd());
        Tarvel::StreamRedirect to_err(STDERR_FILENO, err.fd());
        fn();
    }
    return Captured{out.text(), err.text()};
}

}  // namespace tarvel_test
