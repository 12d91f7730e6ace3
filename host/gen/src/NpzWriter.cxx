// Appending .npz writer: each array is deflated into memory as it is added;
// commit() writes the arrays added since the last commit, followed by a
// directory of every array, over the previous directory.
//
// A process can be killed at any moment, in the middle of any write, so a
// commit keeps the previous directory whole until the new one is: first a
// copy of it (with its own end record) goes beyond the end of the new
// content, so that the file keeps ending in a directory of what was committed
// while the new content overwrites the old one; then the new content; then
// the copy is cut off. A kill before the cut leaves an archive of the last
// commit, or of the one before it, never a torn one. Only a kill while the
// copy itself is written leaves the file without a directory at its end; the
// previous one is whole in it then, and the reader finds it.
//
// An array's bytes are deflated in fixed pieces on OpenMP threads, a bounded
// batch at a time, and the pieces written in order. Each piece is a raw
// deflate stream primed with the 32 KiB of input before it and ended on a byte
// boundary (a full flush; the last one finishes the stream), so the pieces
// joined form a single deflate stream. A piece's bytes depend only on the
// array and the level, never on the number of threads, so the file does not
// either. At level 0 the pieces are deflate's stored blocks: no compression,
// the same stream format, which every reader takes.
//
// Sizes, offsets and the entry count that do not fit the plain zip fields go
// into zip64 fields, only where they are needed: an archive that needs none is
// a plain zip archive.
#include "NpzFormat.h"

#include "Tarvel/Exceptions.h"

#include <zlib.h>

#include <omp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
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
constexpr std::uint16_t version_needed_zip64 = 45;  // 4.5: zip64 fields
constexpr std::uint16_t made_by_unix = 3 << 8;  // with the version in the low byte
constexpr std::uint32_t unix_file_mode = 0100644;
// Uncompressed bytes per piece: the unit of parallel work. Fixed, so that the
// output does not depend on the thread count.
constexpr std::size_t piece_size = std::size_t(1) << 20;
// The deflate window: how much earlier input a piece may refer back to.
constexpr std::size_t window_size = std::size_t(1) << MAX_WBITS;
static_assert(piece_size >= window_size, "a piece's dictionary lies in the piece before it");
// Pieces deflated per thread between writes to the file.
constexpr std::size_t pieces_per_thread = 4;

/// A deflate stream released however the writing ends, kept by each thread
/// from piece to piece: a fresh stream allocates some 300 KiB, which the
/// threads of a large array's pieces faulted in anew for every piece.
class Deflater {
public:
    /// The calling thread's stream, reset, at this level and strategy; null
    /// when zlib cannot make one.
    static z_stream* reset(int level, int strategy)
    {
        thread_local Deflater kept;
        if (kept.m_ok && (kept.m_level != level || kept.m_strategy != strategy)) kept.end();
        if (!kept.m_ok) {
            kept.m_ok = deflateInit2(&kept.m_zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) == Z_OK;
            kept.m_level = level;
            kept.m_strategy = strategy;
            return kept.m_ok ? &kept.m_zs : nullptr;
        }
        return deflateReset(&kept.m_zs) == Z_OK ? &kept.m_zs : nullptr;
    }

    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() { end(); }

private:
    void end()
    {
        if (m_ok) deflateEnd(&m_zs);
        m_zs = z_stream{};
        m_ok = false;
    }

    z_stream m_zs{};
    bool m_ok = false;
    int m_level = 0, m_strategy = 0;
};

/// How arrays of dtype are deflated at level. At the fastest level, floating-
/// point arrays take run-length matches only (matches one byte back): the
/// low bits of their samples hardly ever repeat further back, and looking for
/// such matches took half the time for 0.3% of a frame's size. Integer arrays,
/// such as ADC counts, keep the full search, which makes them a third smaller.
int deflate_strategy(DType dtype, int level)
{
    const bool floating = dtype == DType::f4 || dtype == DType::f8;
    return floating && level == 1 ? Z_RLE : Z_DEFAULT_STRATEGY;
}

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
    int level = Writer::default_level;
    int strategy = Z_DEFAULT_STRATEGY;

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
    z_stream* const stream = Deflater::reset(level, strategy);
    if (!stream) return "cannot initialise deflate";
    z_stream& zs = *stream;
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

bool beyond_zip32(std::uint64_t value) { return value >= zip32_limit; }

/// What a 32-bit field holds: the value, or all ones when a zip64 field holds it.
std::uint64_t zip32_field(std::uint64_t value) { return std::min(value, zip32_limit); }

/// The zip64 extra field of these values ("" for none).
std::string zip64_extra(const std::vector<std::uint64_t>& values)
{
    std::string x;
    if (values.empty()) return x;
    put_le(x, zip64_extra_id, 2);
    put_le(x, 8 * values.size(), 2);
    for (const std::uint64_t v : values) put_le(x, v, 8);
    return x;
}

std::string local_header(const std::string& entry_name, std::uint32_t crc, std::uint64_t compressed,
                         std::uint64_t uncompressed)
{
    // A local header's zip64 field holds both sizes, when either needs it.
    const bool zip64 = beyond_zip32(compressed) || beyond_zip32(uncompressed);
    const std::string extra = zip64 ? zip64_extra({uncompressed, compressed}) : "";
    std::string h;
    put_le(h, local_header_signature, 4);
    put_le(h, zip64 ? version_needed_zip64 : version_needed, 2);
    put_le(h, 0, 2);  // flags
    put_le(h, method_deflated, 2);
    put_le(h, dos_time, 2);
    put_le(h, dos_date, 2);
    put_le(h, crc, 4);
    put_le(h, zip64 ? zip32_limit : compressed, 4);
    put_le(h, zip64 ? zip32_limit : uncompressed, 4);
    put_le(h, entry_name.size(), 2);
    put_le(h, extra.size(), 2);
    return h + entry_name + extra;
}

/// The zip64 end record and its locator when the directory needs them, then
/// the end record, for count entries in a directory of directory_size bytes at offset.
std::string end_records(std::uint64_t count, std::uint64_t directory_size, std::uint64_t offset)
{
    std::string out;
    if (count >= zip16_count_limit || beyond_zip32(directory_size) || beyond_zip32(offset)) {
        put_le(out, zip64_end_record_signature, 4);
        put_le(out, zip64_end_record_size - 12, 8);  // the bytes after this field
        put_le(out, made_by_unix | version_needed_zip64, 2);
        put_le(out, version_needed_zip64, 2);
        put_le(out, 0, 8);  // this disk, disk of the directory
        put_le(out, count, 8);
        put_le(out, count, 8);
        put_le(out, directory_size, 8);
        put_le(out, offset, 8);
        put_le(out, zip64_locator_signature, 4);
        put_le(out, 0, 4);  // disk of the zip64 end record
        put_le(out, offset + directory_size, 8);
        put_le(out, 1, 4);  // disks in all
    }
    put_le(out, end_record_signature, 4);
    put_le(out, 0, 4);  // this disk, disk of the directory
    put_le(out, std::min(count, zip16_count_limit), 2);
    put_le(out, std::min(count, zip16_count_limit), 2);
    put_le(out, zip32_field(directory_size), 4);
    put_le(out, zip32_field(offset), 4);
    put_le(out, 0, 2);  // comment length
    return out;
}

}  // namespace

Writer::Writer(std::string filename, std::uint64_t first_offset)
    : m_filename(std::move(filename)), m_committed_end(first_offset)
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

void Writer::set_level(int level)
{
    if (level < 0 || level > max_level) {
        TARVEL_THROW(ValueError() << errmsg{"npz file '" + m_filename + "': the deflate level must be 0 to " +
                                            std::to_string(max_level) + ", got " + std::to_string(level)});
    }
    m_level = level;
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
    if (count > (std::numeric_limits<std::size_t>::max() - header.size()) / item_size(dtype)) {
        fail(name, std::to_string(count) + " elements of " + descr(dtype) +
                       " are more bytes than a file can hold");
    }
    const std::size_t data_size = count * item_size(dtype);
    Entry entry{name + ".npy", 0, 0, header.size() + data_size, m_committed_end + m_pending.size()};
    // The local header goes in front once the sizes are known.
    const std::size_t header_at = m_pending.size();
    const std::size_t header_size = local_header(entry.name, 0, 0, entry.uncompressed).size();
    m_pending.resize(header_at + header_size);
    // Room for the data as deflate may give it (no more than stored blocks
    // take), so that appending the pieces never moves what came before: a
    // frame's growing copy was most of the sink's time at many threads. Room
    // that is not written is never touched, so a large array that deflates
    // small takes no memory for it.
    const std::size_t room = m_pending.size() + data_size + data_size / 16000 + 1024;
    if (room > m_pending.capacity()) m_pending.reserve(std::max(room, 2 * m_pending.capacity()));

    // Raw deflate (no zlib wrapper), as zip entries hold it, in pieces of
    // piece_size element bytes (at least one piece, the first also holding
    // the header), deflated side by side a batch at a time and written in order.
    const auto* bytes = static_cast<const unsigned char*>(data);
    const int strategy = deflate_strategy(dtype, m_level);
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
            p.level = m_level;
            p.strategy = strategy;
        }
#pragma omp parallel for schedule(dynamic, 1) if (n > 1)
        for (std::size_t i = 0; i < n; ++i) pieces[i].compress();

        for (std::size_t i = 0; i < n; ++i) {
            const Piece& p = pieces[i];
            if (p.error) fail(name, p.error);
            entry.crc = std::uint32_t(crc32_combine(entry.crc, p.crc, z_off_t(p.input_size())));
            entry.compressed += p.used;
            m_pending.insert(m_pending.end(), p.out.get(), p.out.get() + p.used);
        }
    }
    const std::string lh = local_header(entry.name, entry.crc, entry.compressed, entry.uncompressed);
    // Data that deflate grew to 4 GiB need the zip64 field the header was made without.
    m_pending.insert(m_pending.begin() + std::ptrdiff_t(header_at + header_size), lh.size() - header_size, 0);
    std::copy(lh.begin(), lh.end(), m_pending.begin() + std::ptrdiff_t(header_at));

    m_pending_entries.push_back(entry);
    m_names.insert(name);
}

std::string Writer::central_header(const Entry& e)
{
    // The values too large for their fields, in the order the zip64 field holds them.
    std::vector<std::uint64_t> large;
    for (const std::uint64_t value : {e.uncompressed, e.compressed, e.offset}) {
        if (beyond_zip32(value)) large.push_back(value);
    }
    const std::string extra = zip64_extra(large);
    const std::uint16_t version = large.empty() ? version_needed : version_needed_zip64;
    std::string h;
    put_le(h, central_header_signature, 4);
    put_le(h, made_by_unix | version, 2);
    put_le(h, version, 2);
    put_le(h, 0, 2);  // flags
    put_le(h, method_deflated, 2);
    put_le(h, dos_time, 2);
    put_le(h, dos_date, 2);
    put_le(h, e.crc, 4);
    put_le(h, zip32_field(e.compressed), 4);
    put_le(h, zip32_field(e.uncompressed), 4);
    put_le(h, e.name.size(), 2);
    put_le(h, extra.size(), 2);
    put_le(h, 0, 4);  // comment length, first disk
    put_le(h, 0, 2);  // internal attributes
    put_le(h, std::uint64_t(unix_file_mode) << 16, 4);
    put_le(h, zip32_field(e.offset), 4);
    return h + e.name + extra;
}

void Writer::write_at(const void* bytes, std::size_t size, std::uint64_t offset)
{
    const auto* from = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(m_fd, from + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("", std::string("write failed: ") + std::strerror(errno));
        done += std::size_t(n);
    }
}

void Writer::truncate_at(std::uint64_t size)
{
    while (::ftruncate(m_fd, off_t(size)) != 0) {
        if (errno != EINTR) fail("", std::string("cannot cut the file to its archive: ") + std::strerror(errno));
    }
}

void Writer::commit()
{
    if (m_fd < 0) fail("", "archive is already closed");
    std::string dir = m_directory;
    for (const auto& e : m_pending_entries) dir += central_header(e);
    const std::uint64_t count = m_committed_count + m_pending_entries.size();
    const std::uint64_t dir_offset = m_committed_end + m_pending.size();
    const std::string end = end_records(count, dir.size(), dir_offset);
    const std::uint64_t file_end = dir_offset + dir.size() + end.size();
    // Whatever fails, the file is left an archive of the last commit and this
    // commit can be tried again.
    if (m_file_end > 0) {
        const std::uint64_t copy_at = std::max(file_end, m_file_end);
        try {
            const std::string copy = m_directory + end_records(m_committed_count, m_directory.size(), copy_at);
            write_at(copy.data(), copy.size(), copy_at);
        }
        catch (const IOError&) {
            // Cut off what was written of the copy; the write's error is the one to report.
            [[maybe_unused]] const int cut = ::ftruncate(m_fd, off_t(m_file_end));
            throw;
        }
    }
    const std::size_t data_size = m_pending.size();
    m_pending.insert(m_pending.end(), dir.begin(), dir.end());
    m_pending.insert(m_pending.end(), end.begin(), end.end());
    try {
        write_at(m_pending.data(), m_pending.size(), m_committed_end);
        truncate_at(file_end);
    }
    catch (const IOError&) {
        m_pending.resize(data_size);
        throw;
    }
    m_committed_end = dir_offset;
    m_file_end = file_end;
    m_directory = std::move(dir);
    m_committed_count = count;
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
