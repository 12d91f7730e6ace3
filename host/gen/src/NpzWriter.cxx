// Appending .npz writer: each array is deflated into memory as it is added;
// commit() writes the arrays added since the last commit, followed by a
// directory of every array, over the previous directory, in a single write.
// Between commits the file on disk is therefore always a complete archive of
// what was committed (a process killed between two commits leaves a readable
// file); only a kill during that one write can leave it torn.
//
// An array's bytes are deflated in fixed pieces on OpenMP threads, a bounded
// batch at a time, and the pieces written in order. Each piece is a raw
// deflate stream primed with the 32 KiB of input before it and ended on a byte
// boundary (a full flush; the last one finishes the stream), so the pieces
// joined form a single deflate stream. A piece's bytes depend only on the
// array, never on the number of threads, so the file does not either.
#include "NpzFormat.h"

#include "Tarvel/Exceptions.h"

#include <zlib.h>

#include <omp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace Tarvel::Npz {

using namespace detail;

namespace {

// Every entry is stamped 1980-01-01 00:00:00 (the DOS epoch) so that equal
// content gives equal files.
constexpr std::uint16_t dos_time = 0;
constexpr std::uint16_t dos_date = (0 << 9) | (1 << 5) | 1;
constexpr std::uint16_t version_needed = 20;  // 2.0: deflate
constexpr std::uint16_t version_made_by = (3 << 8) | 20;  // unix, 2.0
constexpr std::uint32_t unix_file_mode = 0100644;
// Uncompressed bytes per piece: the unit of parallel work. Fixed, so that the
// output does not depend on the thread count.
constexpr std::size_t piece_size = std::size_t(1) << 20;
// The deflate window: how much earlier input a piece may refer back to.
constexpr std::size_t window_size = std::size_t(1) << MAX_WBITS;
static_assert(piece_size >= window_size, "a piece's dictionary lies in the piece before it");
// Pieces deflated per thread between writes to the file.
constexpr std::size_t pieces_per_thread = 4;

/// A deflate stream released however the writing ends.
struct Deflater {
    z_stream zs{};
    const bool ok = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                                 Z_DEFAULT_STRATEGY) == Z_OK;
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater()
    {
        if (ok) deflateEnd(&zs);
    }
};

/// One piece of an entry's uncompressed bytes: its input and, once deflated,
/// its output. The output buffer is kept from batch to batch.
struct Piece {
    const unsigned char* dictionary = nullptr;  ///< the input just before the piece
    std::size_t dictionary_size = 0;
    const unsigned char* prefix = nullptr;  ///< the .npy header, in the first piece only
    std::size_t prefix_size = 0;
    const unsigned char* body = nullptr;  ///< the piece's element bytes
    std::size_t body_size = 0;
    bool last = false;

    std::unique_ptr<unsigned char[]> out;
    std::size_t capacity = 0, used = 0;
    std::uint32_t crc = 0;  ///< CRC-32 of prefix and body
    const char* error = nullptr;  ///< what went wrong, if anything did

    std::size_t input_size() const { return prefix_size + body_size; }
    void reserve(std::size_t size);
    void compress() noexcept;

private:
    const char* deflate_into_out();
};

void Piece::reserve(std::size_t size)
{
    if (size <= capacity) return;
    std::unique_ptr<unsigned char[]> bigger(new unsigned char[size]);
    if (used) std::memcpy(bigger.get(), out.get(), used);
    out = std::move(bigger);
    capacity = size;
}

// Deflate the piece into out and take its CRC, setting error if that fails.
// Runs on any thread (it touches nothing but the piece) and never throws, as
// nothing may leave a parallel region by an exception.
void Piece::compress() noexcept
{
    used = 0;
    crc = 0;
    // crc32 of a null buffer would restart the checksum.
    if (prefix_size) crc = std::uint32_t(crc32_z(crc, prefix, prefix_size));
    if (body_size) crc = std::uint32_t(crc32_z(crc, body, body_size));
    try {
        error = deflate_into_out();
    }
    catch (const std::bad_alloc&) {
        error = "out of memory for deflate output";
    }
}

const char* Piece::deflate_into_out()
{
    Deflater deflater;
    if (!deflater.ok) return "cannot initialise deflate";
    z_stream& zs = deflater.zs;
    if (dictionary_size && deflateSetDictionary(&zs, dictionary, uInt(dictionary_size)) != Z_OK) {
        return "cannot set the deflate dictionary";
    }
    // Enough for the usual case in one call; a flush may need a few bytes more.
    reserve(deflateBound(&zs, uLong(input_size())) + 16);
    auto feed = [&](const unsigned char* in, std::size_t size, int mode) {
        zs.next_in = const_cast<unsigned char*>(in);
        zs.avail_in = uInt(size);
        for (;;) {
            if (used == capacity) reserve(capacity + capacity / 2 + 64);
            zs.next_out = out.get() + used;
            zs.avail_out = uInt(capacity - used);
            const int rc = deflate(&zs, mode);
            used = capacity - zs.avail_out;
            if (rc == Z_STREAM_ERROR) return false;
            if (mode == Z_FINISH ? rc == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out != 0) {
                return true;
            }
        }
    };
    // Every piece but the last ends byte-aligned with the stream left open.
    const bool ok = feed(prefix, prefix_size, Z_NO_FLUSH) &&
                    feed(body, body_size, last ? Z_FINISH : Z_FULL_FLUSH);
    return ok ? nullptr : "deflate failed";
}

std::string local_header(const std::string& entry_name, std::uint32_t crc, std::uint64_t compressed,
                         std::uint64_t uncompressed)
{
    std::string h;
    put_le(h, local_header_signature, 4);
    put_le(h, version_needed, 2);
    put_le(h, 0, 2);  // flags
    put_le(h, method_deflated, 2);
    put_le(h, dos_time, 2);
    put_le(h, dos_date, 2);
    put_le(h, crc, 4);
    put_le(h, compressed, 4);
    put_le(h, uncompressed, 4);
    put_le(h, entry_name.size(), 2);
    put_le(h, 0, 2);  // extra field length
    return h + entry_name;
}

}  // namespace

Writer::Writer(std::string filename) : m_filename(std::move(filename))
{
    m_fd = ::open(m_filename.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        TARVEL_THROW(IOError() << errmsg{"cannot open npz file '" + m_filename +
                                         "' for writing: " + std::strerror(errno)});
    }
    // An empty archive from the start. No destructor runs if this throws.
    try {
        commit();
    }
    catch (...) {
        ::close(m_fd);
        throw;
    }
}

Writer::~Writer()
{
    if (m_fd >= 0) ::close(m_fd);
}

void Writer::fail(const std::string& entry, const std::string& what)
{
    TARVEL_THROW(IOError() << errmsg{"npz file '" + m_filename + "'" +
                                     (entry.empty() ? "" : ", entry '" + entry + "'") + ": " +
                                     what});
}

void Writer::add_raw(const std::string& name, DType dtype, const void* data, std::size_t count,
                     const std::vector<std::size_t>& shape, bool fortran_order)
{
    if (m_fd < 0) fail(name, "archive is already closed");
    if (name.empty()) fail(name, "array name is empty");
    if (m_names.count(name)) fail(name, "an array of this name was already written");
    if (shape.empty() || shape.size() > 2) {
        TARVEL_THROW(ValueError() << errmsg{"npz array '" + name + "' must have rank 1 or 2, got " +
                                            std::to_string(shape.size())});
    }
    std::size_t expected = 0;
    try {
        expected = element_count(shape);
    }
    catch (const FormatError& e) {
        TARVEL_THROW(ValueError() << errmsg{"npz array '" + name + "': " + e.what()});
    }
    if (expected != count) {
        TARVEL_THROW(ValueError() << errmsg{"npz array '" + name + "' has " +
                                            std::to_string(count) + " elements but its shape holds " +
                                            std::to_string(expected)});
    }

    const std::string header = npy_header(dtype, shape, fortran_order);
    // The element bytes, bounded before they are counted: the product could wrap.
    if (count > zip32_limit / item_size(dtype)) {
        fail(name, "archive would exceed 4 GiB, which needs zip64 (not supported)");
    }
    const std::size_t data_size = count * item_size(dtype);
    Entry entry{name + ".npy", 0, 0, header.size() + data_size, m_committed_end + m_pending.size()};
    if (entry.uncompressed > zip32_limit || entry.offset > zip32_limit) {
        fail(name, "archive would exceed 4 GiB, which needs zip64 (not supported)");
    }
    // The local header goes in front once the sizes are known.
    const std::size_t header_at = m_pending.size();
    const std::size_t header_size = local_header(entry.name, 0, 0, 0).size();
    m_pending.resize(header_at + header_size);

    // Raw deflate (no zlib wrapper), as zip entries hold it, in pieces of
    // piece_size element bytes (at least one piece, the first also holding
    // the header), deflated side by side a batch at a time and written in order.
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t npieces = std::max<std::size_t>(1, (data_size + piece_size - 1) / piece_size);
    // A few pieces per thread at a time bound the memory held while leaving
    // the threads enough to share out: pieces differ widely in how long they
    // take (quiet stretches deflate many times faster than busy ones).
    const std::size_t threads = std::size_t(std::max(1, omp_get_max_threads()));
    const std::size_t batch = std::min(npieces, pieces_per_thread * threads);
    std::vector<Piece> pieces(batch);
    for (std::size_t first = 0; first < npieces; first += batch) {
        const std::size_t n = std::min(batch, npieces - first);
        for (std::size_t i = 0; i < n; ++i) {
            Piece& p = pieces[i];
            const std::size_t k = first + i;
            const std::size_t begin = k * piece_size;
            p.prefix = k == 0 ? reinterpret_cast<const unsigned char*>(header.data()) : nullptr;
            p.prefix_size = k == 0 ? header.size() : 0;
            p.dictionary = k == 0 ? nullptr : bytes + begin - window_size;
            p.dictionary_size = k == 0 ? 0 : window_size;
            p.body = data_size ? bytes + begin : nullptr;
            p.body_size = std::min(piece_size, data_size - std::min(data_size, begin));
            p.last = k + 1 == npieces;
        }
#pragma omp parallel for schedule(dynamic, 1) if (n > 1)
        for (std::size_t i = 0; i < n; ++i) pieces[i].compress();

        for (std::size_t i = 0; i < n; ++i) {
            const Piece& p = pieces[i];
            if (p.error) fail(name, p.error);
            entry.crc = std::uint32_t(crc32_combine(entry.crc, p.crc, z_off_t(p.input_size())));
            entry.compressed += p.used;
            if (entry.compressed > zip32_limit || entry.offset + entry.compressed > zip32_limit) {
                fail(name, "archive would exceed 4 GiB, which needs zip64 (not supported)");
            }
            m_pending.insert(m_pending.end(), p.out.get(), p.out.get() + p.used);
        }
    }
    const std::string lh = local_header(entry.name, entry.crc, entry.compressed, entry.uncompressed);
    std::copy(lh.begin(), lh.end(), m_pending.begin() + std::ptrdiff_t(header_at));

    m_pending_entries.push_back(entry);
    m_names.insert(name);
}

std::string Writer::directory(const std::vector<Entry>& entries, std::uint64_t offset)
{
    std::string dir;
    for (const auto& e : entries) {
        put_le(dir, central_header_signature, 4);
        put_le(dir, version_made_by, 2);
        put_le(dir, version_needed, 2);
        put_le(dir, 0, 2);  // flags
        put_le(dir, method_deflated, 2);
        put_le(dir, dos_time, 2);
        put_le(dir, dos_date, 2);
        put_le(dir, e.crc, 4);
        put_le(dir, e.compressed, 4);
        put_le(dir, e.uncompressed, 4);
        put_le(dir, e.name.size(), 2);
        put_le(dir, 0, 6);  // extra and comment lengths, first disk
        put_le(dir, 0, 2);  // internal attributes
        put_le(dir, std::uint64_t(unix_file_mode) << 16, 4);
        put_le(dir, e.offset, 4);
        dir += e.name;
    }
    const std::size_t directory_size = dir.size();
    if (entries.size() > 0xffff || offset + directory_size > zip32_limit) {
        fail("", "archive would exceed 4 GiB or 65535 entries, which needs zip64 (not supported)");
    }
    put_le(dir, end_record_signature, 4);
    put_le(dir, 0, 4);  // this disk, disk of the directory
    put_le(dir, entries.size(), 2);
    put_le(dir, entries.size(), 2);
    put_le(dir, directory_size, 4);
    put_le(dir, offset, 4);
    put_le(dir, 0, 2);  // comment length
    return dir;
}

void Writer::commit()
{
    if (m_fd < 0) fail("", "archive is already closed");
    std::vector<Entry> all = m_entries;
    all.insert(all.end(), m_pending_entries.begin(), m_pending_entries.end());
    const std::string dir = directory(all, m_committed_end + m_pending.size());
    m_pending.insert(m_pending.end(), dir.begin(), dir.end());
    // One write at the end of the committed entries replaces the old directory;
    // the new content is never shorter, so nothing of the old one is left after it.
    std::size_t done = 0;
    while (done < m_pending.size()) {
        const ssize_t n = ::pwrite(m_fd, m_pending.data() + done, m_pending.size() - done,
                                   off_t(m_committed_end + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("", std::string("write failed: ") + std::strerror(errno));
        done += std::size_t(n);
    }
    m_committed_end += m_pending.size() - dir.size();
    m_entries = std::move(all);
    m_pending_entries.clear();
    m_pending.clear();
}

void Writer::close()
{
    if (m_fd < 0) return;
    commit();
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) fail("", std::string("closing failed: ") + std::strerror(errno));
}

}  // namespace Tarvel::Npz
