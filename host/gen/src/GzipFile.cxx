// Whole-file text input and output through zlib's gz* interface, which reads
// plain files transparently and writes plain files in its "T" mode.
#include "GzipFile.h"

#include "Tarvel/Exceptions.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Tarvel::GzipFile {

namespace {

// Pieces read and written at a time. A zero-filled megabyte per read made the
// read of a small file fault in 256 pages, most of its time.
constexpr unsigned chunk = 1u << 16;

[[noreturn]] void io_error(const std::string& what, const std::string& path, const std::string& why)
{
    TARVEL_THROW(IOError() << errmsg{what + " " + path + ": " + why});
}

std::string system_reason() { return errno ? std::strerror(errno) : "zlib failure"; }

/// zlib's message for the stream, or the system's when zlib reports a system error.
std::string reason(gzFile gz)
{
    int code = Z_OK;
    const char* msg = gzerror(gz, &code);
    if (code == Z_ERRNO) return system_reason();
    return msg && *msg ? msg : "unknown error";
}

}  // namespace

std::string read(const std::string& path)
{
    errno = 0;
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz) io_error("cannot open", path, system_reason());
    std::string text;
    std::string buf(chunk, '\0');
    int n = 0;
    while ((n = gzread(gz, buf.data(), chunk)) > 0) text.append(buf.data(), n);
    int code = Z_OK;
    gzerror(gz, &code);
    // Z_BUF_ERROR at the end of input: the file ended inside a gzip stream.
    if (n < 0 || code == Z_BUF_ERROR) {
        const std::string why = code == Z_BUF_ERROR ? "compressed data are truncated" : reason(gz);
        gzclose(gz);
        io_error("cannot read", path, why);
    }
    gzclose(gz);
    return text;
}

void write(const std::string& path, const std::string& text, bool compress)
{
    errno = 0;
    gzFile gz = gzopen(path.c_str(), compress ? "wb" : "wbT");
    if (!gz) io_error("cannot open for writing", path, system_reason());
    for (std::size_t pos = 0; pos < text.size(); pos += chunk) {
        const unsigned len = unsigned(std::min<std::size_t>(chunk, text.size() - pos));
        if (gzwrite(gz, text.data() + pos, len) != int(len)) {
            const std::string why = reason(gz);
            gzclose(gz);
            io_error("cannot write", path, why);
        }
    }
    errno = 0;
    if (gzclose(gz) != Z_OK) io_error("cannot finish writing", path, system_reason());
}

}  // namespace Tarvel::GzipFile
