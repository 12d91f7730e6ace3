// .npz reader: finds the zip directory from the end record (and the zip64 end
// record it may point to), then reads, checks and inflates single entries on
// request. Every offset and size taken from the file is checked against the
// file before it is used.
#include "NpzFormat.h"

#include "Tarvel/Exceptions.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace Tarvel::Npz {

using namespace detail;

namespace {

constexpr std::size_t max_zip_comment = 0xffff;
constexpr std::size_t inflate_chunk = 1 << 18;
constexpr std::uint16_t flag_encrypted = 1;
const std::string npy_suffix = ".npy";

/// The fields of a directory record that may be in its zip64 extra field, in
/// the order that field holds them.
struct Zip64Fields {
    std::uint64_t* value;
    const char* what;
};

/// Take the values of the fields set to all ones from the zip64 extra field in
/// extra; the name of the first field it lacks, or nullptr.
const char* take_zip64_fields(const std::uint8_t* extra, std::size_t size, const std::vector<Zip64Fields>& fields)
{
    const std::uint8_t* data = nullptr;
    std::size_t data_size = 0;
    for (std::size_t pos = 0; pos + 4 <= size;) {
        const std::size_t len = get_le(extra + pos + 2, 2);
        if (len > size - pos - 4) break;
        if (get_le(extra + pos, 2) == zip64_extra_id) {
            data = extra + pos + 4;
            data_size = len;
            break;
        }
        pos += 4 + len;
    }
    for (const auto& f : fields) {
        if (*f.value != zip32_limit) continue;
        if (data_size < 8) return f.what;
        *f.value = get_le(data, 8);
        data += 8;
        data_size -= 8;
    }
    return nullptr;
}

}  // namespace

Reader::Reader(std::string filename) : m_filename(std::move(filename))
{
    m_file = std::fopen(m_filename.c_str(), "rb");
    if (!m_file) fail("", std::string("cannot open: ") + std::strerror(errno));
    // No destructor runs when a constructor throws: close the file here, or
    // every malformed file would keep a descriptor open.
    try {
        if (fseeko(m_file, 0, SEEK_END) != 0) fail("", "cannot seek");
        const off_t size = ftello(m_file);
        if (size < 0) fail("", "cannot tell its size");
        m_size = std::uint64_t(size);
        read_directory();
    }
    catch (...) {
        std::fclose(m_file);
        throw;
    }
}

Reader::~Reader()
{
    if (m_file) std::fclose(m_file);
}

void Reader::fail(const std::string& entry, const std::string& what) const
{
    TARVEL_THROW(IOError() << errmsg{"npz file '" + m_filename + "'" +
                                     (entry.empty() ? "" : ", entry '" + entry + "'") + ": " +
                                     what});
}

std::vector<std::uint8_t> Reader::read_at(std::uint64_t offset, std::uint64_t size,
                                          const std::string& entry, const char* what)
{
    if (offset > m_size || size > m_size - offset) {
        fail(entry, std::string("truncated: ") + what + " at offset " + std::to_string(offset) +
                        " (" + std::to_string(size) + " bytes) lies beyond the end of the " +
                        std::to_string(m_size) + "-byte file");
    }
    std::vector<std::uint8_t> buf(size);
    if (fseeko(m_file, off_t(offset), SEEK_SET) != 0 ||
        std::fread(buf.data(), 1, size, m_file) != size) {
        fail(entry, std::string("cannot read ") + what);
    }
    return buf;
}

void Reader::read_directory()
{
    if (m_size < end_record_size) fail("", "too short to be a zip archive");
    try {
        read_directory_at(last_end_record());
    }
    catch (const IOError&) {
        // A writer killed while it wrote a copy of its directory beyond the
        // end of its new content leaves a file ending in part of that copy,
        // with the directory of its last commit whole before it.
        if (!read_earlier_directory()) throw;
    }
}

std::uint64_t Reader::last_end_record()
{
    const std::uint64_t tail_size = std::min<std::uint64_t>(m_size, end_record_size + max_zip_comment);
    const auto tail = read_at(m_size - tail_size, tail_size, "", "end of file");
    // The end record is the last signature whose comment reaches the end of the file.
    for (std::size_t i = tail_size - end_record_size + 1; i-- > 0;) {
        const std::uint8_t* p = tail.data() + i;
        if (get_le(p, 4) == end_record_signature &&
            i + end_record_size + get_le(p + 20, 2) == tail_size) {
            return m_size - tail_size + i;
        }
    }
    fail("", "not a zip archive (no end-of-directory record; truncated?)");
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> Reader::data_regions() const
{
    // Holes read as zeros, which hold no signature: where the file system
    // knows them, only the regions between them need reading.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> regions;
    const int fd = fileno(m_file);
    for (off_t pos = 0; std::uint64_t(pos) < m_size;) {
        const off_t data = ::lseek(fd, pos, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            return {{0, m_size}};
        }
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) return {{0, m_size}};
        regions.emplace_back(std::uint64_t(data), std::min(std::uint64_t(hole), m_size));
        pos = hole;
    }
    return regions;
}

bool Reader::read_earlier_directory()
{
    constexpr std::uint64_t chunk = 1 << 20;
    constexpr std::uint64_t overlap = 3;  // a signature's length less one byte
    const auto regions = data_regions();
    // Backwards through each region, in chunks that overlap by a signature's length less one byte.
    for (auto region = regions.rbegin(); region != regions.rend(); ++region) {
        const std::uint64_t first = region->first;
        for (std::uint64_t stop = std::min(region->second, m_size - end_record_size + 4); stop >= first + 4;) {
            const std::uint64_t start = stop - first > chunk ? stop - chunk : first;
            const auto bytes = read_at(start, stop - start, "", "file");
            for (std::size_t i = bytes.size() - overlap; i-- > 0;) {
                if (get_le(&bytes[i], 4) != end_record_signature) continue;
                try {
                    m_entries.clear();
                    read_directory_at(start + i);
                    m_unread_tail = m_size - (start + i) - end_record_size;
                    return true;
                }
                catch (const IOError&) {
                    continue;
                }
            }
            if (start == first) break;
            stop = start + overlap;
        }
    }
    m_entries.clear();
    return false;
}

void Reader::read_directory_at(std::uint64_t end_offset)
{
    const auto end_bytes = read_at(end_offset, end_record_size, "", "end-of-directory record");
    const std::uint8_t* end = end_bytes.data();
    std::uint64_t count = get_le(end + 10, 2);
    std::uint64_t dir_size = get_le(end + 12, 4);
    std::uint64_t dir_offset = get_le(end + 16, 4);
    if (get_le(end + 4, 2) != 0 || get_le(end + 6, 2) != 0 || get_le(end + 8, 2) != count) {
        fail("", "multi-disk zip archives are not supported");
    }
    // A zip64 locator just before the end record points to the zip64 end
    // record, whose values replace those of the end record.
    std::uint64_t dir_end = end_offset;
    if (end_offset >= zip64_locator_size) {
        const auto locator = read_at(end_offset - zip64_locator_size, zip64_locator_size, "", "end of file");
        if (get_le(locator.data(), 4) == zip64_locator_signature) {
            dir_end = get_le(&locator[8], 8);
            if (get_le(&locator[4], 4) != 0 || get_le(&locator[16], 4) > 1) {
                fail("", "multi-disk zip archives are not supported");
            }
            if (dir_end > end_offset - zip64_locator_size ||
                end_offset - zip64_locator_size - dir_end < zip64_end_record_size) {
                fail("", "corrupt zip64 locator: its end record at offset " + std::to_string(dir_end) +
                             " does not lie before the locator at " +
                             std::to_string(end_offset - zip64_locator_size));
            }
            const auto record = read_at(dir_end, zip64_end_record_size, "", "zip64 end record");
            if (get_le(record.data(), 4) != zip64_end_record_signature) {
                fail("", "corrupt zip64 end record (bad signature at offset " + std::to_string(dir_end) + ")");
            }
            count = get_le(&record[32], 8);
            if (get_le(&record[16], 4) != 0 || get_le(&record[20], 4) != 0 || get_le(&record[24], 8) != count) {
                fail("", "multi-disk zip archives are not supported");
            }
            dir_size = get_le(&record[40], 8);
            dir_offset = get_le(&record[48], 8);
        }
    }
    if (dir_size > dir_end || dir_offset > dir_end - dir_size) {
        fail("", "truncated or corrupt: the zip directory (offset " + std::to_string(dir_offset) +
                     ", " + std::to_string(dir_size) + " bytes) overlaps its end record at " +
                     std::to_string(dir_end));
    }
    const auto dir = read_at(dir_offset, dir_size, "", "zip directory");

    std::size_t pos = 0;
    for (std::uint64_t n = 0; n < count; ++n) {
        if (dir.size() - pos < central_header_size || get_le(&dir[pos], 4) != central_header_signature) {
            fail("", "corrupt zip directory at record " + std::to_string(n));
        }
        const std::uint8_t* h = &dir[pos];
        const std::size_t name_len = get_le(h + 28, 2);
        const std::size_t var_len = name_len + get_le(h + 30, 2) + get_le(h + 32, 2);
        if (dir.size() - pos - central_header_size < var_len) {
            fail("", "corrupt zip directory at record " + std::to_string(n));
        }
        std::string name(reinterpret_cast<const char*>(h + central_header_size), name_len);
        if (name.size() > npy_suffix.size() &&
            name.compare(name.size() - npy_suffix.size(), npy_suffix.size(), npy_suffix) == 0) {
            name.resize(name.size() - npy_suffix.size());
        }
        Entry e;
        const std::uint64_t flags = get_le(h + 8, 2);
        e.method = std::uint16_t(get_le(h + 10, 2));
        e.crc = std::uint32_t(get_le(h + 16, 4));
        e.compressed = get_le(h + 20, 4);
        e.uncompressed = get_le(h + 24, 4);
        e.offset = get_le(h + 42, 4);
        if (flags & flag_encrypted) fail(name, "encrypted entries are not supported");
        if (e.method != method_stored && e.method != method_deflated) {
            fail(name, "unsupported compression method " + std::to_string(e.method));
        }
        const char* lacking = take_zip64_fields(h + central_header_size + name_len, get_le(h + 30, 2),
                                                {{&e.uncompressed, "size"},
                                                 {&e.compressed, "compressed size"},
                                                 {&e.offset, "offset"}});
        if (lacking) fail(name, std::string("corrupt zip directory: no zip64 field holds the entry's ") + lacking);
        if (!m_entries.emplace(name, e).second) fail(name, "appears twice in the zip directory");
        pos += central_header_size + var_len;
    }
}

std::vector<std::string> Reader::names() const
{
    std::vector<std::string> ret;
    for (const auto& kv : m_entries) ret.push_back(kv.first);
    return ret;
}

std::vector<std::uint8_t> Reader::entry_bytes(const std::string& name, const Entry& e)
{
    const auto lh = read_at(e.offset, local_header_size, name, "local header");
    if (get_le(lh.data(), 4) != local_header_signature) fail(name, "corrupt local header");
    // The local header's own name and extra lengths place the data; its sizes
    // may be placeholders (numpy writes zip64 ones), so those of the directory count.
    const std::uint64_t data_offset = e.offset + local_header_size + get_le(&lh[26], 2) +
                                      get_le(&lh[28], 2);
    auto packed = read_at(data_offset, e.compressed, name, "compressed data");

    std::vector<std::uint8_t> data;
    if (e.method == method_stored) {
        if (e.compressed != e.uncompressed) {
            fail(name, "stored entry has " + std::to_string(e.compressed) +
                           " bytes but claims " + std::to_string(e.uncompressed));
        }
        data = std::move(packed);
    }
    else {
        // Grow the output as it comes rather than trusting the claimed size.
        z_stream zs{};
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) fail(name, "cannot initialise inflate");
        std::size_t fed = 0;  // zlib takes its input in pieces below 4 GiB
        int rc = Z_OK;
        while (rc == Z_OK) {
            if (zs.avail_in == 0) {
                zs.next_in = packed.data() + fed;
                zs.avail_in = uInt(std::min<std::size_t>(packed.size() - fed, inflate_chunk));
                fed += zs.avail_in;
            }
            const std::size_t have = data.size();
            if (have > e.uncompressed) break;
            data.resize(have + std::min<std::uint64_t>(inflate_chunk, e.uncompressed - have + 1));
            zs.next_out = data.data() + have;
            zs.avail_out = uInt(data.size() - have);
            rc = inflate(&zs, Z_NO_FLUSH);
            data.resize(data.size() - zs.avail_out);
        }
        inflateEnd(&zs);
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) fail(name, "corrupt deflate data");
        if (rc == Z_BUF_ERROR) fail(name, "truncated deflate data");
        if (rc != Z_STREAM_END || data.size() != e.uncompressed) {
            fail(name, "inflates to " + std::string(rc == Z_STREAM_END ? "" : "more than ") +
                           std::to_string(data.size()) + " bytes but claims " +
                           std::to_string(e.uncompressed));
        }
    }
    if (crc32_z(0, data.data(), data.size()) != e.crc) fail(name, "CRC mismatch (corrupt data)");
    return data;
}

Array Reader::read(const std::string& name)
{
    const auto it = m_entries.find(name);
    if (it == m_entries.end()) fail(name, "no such array");
    const auto npy = entry_bytes(name, it->second);
    Array a;
    try {
        const NpyHeader hdr = parse_npy_header(npy);
        a.dtype = hdr.dtype;
        a.shape = hdr.shape;
        a.fortran_order = hdr.fortran_order;
        a.bytes.assign(npy.begin() + std::ptrdiff_t(hdr.data_offset), npy.end());
    }
    catch (const FormatError& err) {
        fail(name, err.what());
    }
    return a;
}

}  // namespace Tarvel::Npz
