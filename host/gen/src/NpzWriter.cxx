// Streaming .npz writer: each array is deflated straight into the file and its
// local header patched with the sizes afterwards; close() adds the directory.
#include "NpzFormat.h"

#include "Tarvel/Exceptions.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
constexpr std::size_t deflate_chunk = 1 << 18;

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

std::string local_header(const std::string& entry_name)
{
    std::string h;
    put_le(h, local_header_signature, 4);
    put_le(h, version_needed, 2);
    put_le(h, 0, 2);  // flags
    put_le(h, method_deflated, 2);
    put_le(h, dos_time, 2);
    put_le(h, dos_date, 2);
    // crc, compressed and uncompressed sizes: patched once the entry is written
    put_le(h, 0, 4);
    put_le(h, 0, 4);
    put_le(h, 0, 4);
    put_le(h, entry_name.size(), 2);
    put_le(h, 0, 2);  // extra field length
    return h + entry_name;
}

}  // namespace

Writer::Writer(std::string filename) : m_filename(std::move(filename))
{
    m_file = std::fopen(m_filename.c_str(), "wb");
    if (!m_file) {
        TARVEL_THROW(IOError() << errmsg{"cannot open npz file '" + m_filename +
                                         "' for writing: " + std::strerror(errno)});
    }
}

Writer::~Writer()
{
    if (m_file) std::fclose(m_file);
}

void Writer::fail(const std::string& entry, const std::string& what)
{
    TARVEL_THROW(IOError() << errmsg{"npz file '" + m_filename + "'" +
                                     (entry.empty() ? "" : ", entry '" + entry + "'") + ": " +
                                     what});
}

void Writer::write(const void* data, std::size_t size, const std::string& entry)
{
    if (size && std::fwrite(data, 1, size, m_file) != size) {
        fail(entry, std::string("write failed: ") + std::strerror(errno));
    }
}

std::uint64_t Writer::position(const std::string& entry)
{
    const off_t pos = ftello(m_file);
    if (pos < 0) fail(entry, std::string("cannot tell file position: ") + std::strerror(errno));
    return std::uint64_t(pos);
}

void Writer::add_raw(const std::string& name, DType dtype, const void* data, std::size_t count,
                     const std::vector<std::size_t>& shape, bool fortran_order)
{
    if (!m_file) fail(name, "archive is already closed");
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
    const std::size_t data_size = count * item_size(dtype);
    Entry entry{name + ".npy", 0, 0, header.size() + data_size, position(name)};
    if (entry.uncompressed > zip32_limit || entry.offset > zip32_limit) {
        fail(name, "archive would exceed 4 GiB, which needs zip64 (not supported)");
    }
    const std::string lh = local_header(entry.name);
    write(lh.data(), lh.size(), name);

    // Raw deflate (no zlib wrapper), as zip entries hold it.
    Deflater deflater;
    if (!deflater.ok) fail(name, "cannot initialise deflate");
    z_stream& zs = deflater.zs;
    std::vector<unsigned char> out(deflate_chunk);
    auto pump = [&](const unsigned char* in, std::size_t size, int flush) {
        do {
            const std::size_t piece = std::min(size, deflate_chunk);
            // crc32 of a null buffer would restart the checksum.
            if (piece) entry.crc = std::uint32_t(crc32(entry.crc, in, uInt(piece)));
            zs.next_in = const_cast<unsigned char*>(in);
            zs.avail_in = uInt(piece);
            in += piece;
            size -= piece;
            const int mode = size ? Z_NO_FLUSH : flush;
            do {
                zs.next_out = out.data();
                zs.avail_out = uInt(out.size());
                if (deflate(&zs, mode) == Z_STREAM_ERROR) fail(name, "deflate failed");
                write(out.data(), out.size() - zs.avail_out, name);
                entry.compressed += out.size() - zs.avail_out;
            } while (zs.avail_out == 0);
        } while (size);
    };
    pump(reinterpret_cast<const unsigned char*>(header.data()), header.size(), Z_NO_FLUSH);
    pump(static_cast<const unsigned char*>(data), data_size, Z_FINISH);
    if (entry.compressed > zip32_limit || entry.offset + entry.compressed > zip32_limit) {
        fail(name, "archive would exceed 4 GiB, which needs zip64 (not supported)");
    }

    std::string sizes;
    put_le(sizes, entry.crc, 4);
    put_le(sizes, entry.compressed, 4);
    put_le(sizes, entry.uncompressed, 4);
    if (fseeko(m_file, off_t(entry.offset + 14), SEEK_SET) != 0) fail(name, "cannot seek back");
    write(sizes.data(), sizes.size(), name);
    if (fseeko(m_file, 0, SEEK_END) != 0) fail(name, "cannot seek to the end");

    m_entries.push_back(entry);
    m_names.insert(name);
}

void Writer::close()
{
    if (!m_file) return;
    const std::uint64_t directory_offset = position("");
    std::string dir;
    for (const auto& e : m_entries) {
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
    if (m_entries.size() > 0xffff || directory_offset + directory_size > zip32_limit) {
        fail("", "archive would exceed 4 GiB or 65535 entries, which needs zip64 (not supported)");
    }
    put_le(dir, end_record_signature, 4);
    put_le(dir, 0, 4);  // this disk, disk of the directory
    put_le(dir, m_entries.size(), 2);
    put_le(dir, m_entries.size(), 2);
    put_le(dir, directory_size, 4);
    put_le(dir, directory_offset, 4);
    put_le(dir, 0, 2);  // comment length
    write(dir.data(), dir.size(), "");

    std::FILE* file = m_file;
    m_file = nullptr;
    if (std::fclose(file) != 0) fail("", std::string("closing failed: ") + std::strerror(errno));
}

}  // namespace Tarvel::Npz
