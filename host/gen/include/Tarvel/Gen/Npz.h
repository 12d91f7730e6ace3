/// Reading and writing .npz files: zip archives of .npy arrays, as numpy's
/// savez (stored entries) and savez_compressed (deflated entries) make them.
///
/// The writer appends: each array is compressed as it is added (at the level
/// set_level gives, zlib's default 6 unless set), and commit()
/// writes the arrays added since the last commit together with a directory of
/// all of them in one write, so that between commits the file is a complete
/// archive of everything committed (what a killed writer leaves is readable).
/// The file is the same whether or not commits were made on the way. A large array is
/// deflated in fixed-size pieces on the OpenMP threads (as many as
/// omp_get_max_threads() gives), holding only a few pieces per thread at a
/// time. Entries carry a fixed timestamp, so the same content always gives the
/// same bytes, whatever the number of threads. Sizes and offsets from 4 GiB
/// on and entry counts from 65,535 on are written in zip64 records (which
/// numpy reads), only where they are needed: smaller archives are plain zip.
///
/// The reader takes zip and zip64 archives, stored or deflated entries, .npy
/// versions 1.0 to 3.0, little-endian numeric types and either memory order.
/// Every problem with a file raises IOError naming the file, the entry and
/// what is wrong.
#ifndef TARVEL_NPZ_H
#define TARVEL_NPZ_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Tarvel::Npz {

/// Element types of .npy arrays (all little-endian).
enum class DType { f4, f8, i1, i2, i4, i8, u1, u2, u4, u8 };

/// Bytes per element of a type.
std::size_t item_size(DType type);

/// The .npy type string, for example "<f4" or "|u1".
std::string descr(DType type);

/// The DType of a C++ element type.
template <typename T> constexpr DType dtype_of();
template <> constexpr DType dtype_of<float>() { return DType::f4; }
template <> constexpr DType dtype_of<double>() { return DType::f8; }
template <> constexpr DType dtype_of<std::int8_t>() { return DType::i1; }
template <> constexpr DType dtype_of<std::int16_t>() { return DType::i2; }
template <> constexpr DType dtype_of<std::int32_t>() { return DType::i4; }
template <> constexpr DType dtype_of<std::int64_t>() { return DType::i8; }
template <> constexpr DType dtype_of<std::uint8_t>() { return DType::u1; }
template <> constexpr DType dtype_of<std::uint16_t>() { return DType::u2; }
template <> constexpr DType dtype_of<std::uint32_t>() { return DType::u4; }
template <> constexpr DType dtype_of<std::uint64_t>() { return DType::u8; }

/// One array read from a file.
struct Array {
    DType dtype = DType::f8;           ///< element type
    std::vector<std::size_t> shape;    ///< dimensions, outermost first
    bool fortran_order = false;        ///< elements stored column-major
    /// Element bytes as stored (little-endian, in the stored order).
    std::vector<std::uint8_t> bytes;

    /// Number of elements (1 for a rank-0 array).
    std::size_t size() const;

    /// The elements converted to T, in C (row-major) order whatever the stored
    /// order. T is float, double, int32_t, int64_t or uint8_t; asking for an
    /// integer type from a floating-point array raises ValueError.
    template <typename T>
    std::vector<T> values() const;
};

/// Writes an .npz archive array by array.
class Writer {
public:
    /// Create (or truncate) the file, an empty archive; IOError when it cannot be opened.
    explicit Writer(std::string filename) : Writer(std::move(filename), 0) {}
    /// The same with the archive starting at byte first_offset of the file,
    /// after a hole that reads as zeros and takes no disk space where the file
    /// system allows: tests make archives beyond 4 GiB this way without writing 4 GiB.
    Writer(std::string filename, std::uint64_t first_offset);
    /// Closes the file; arrays added since the last commit are not in it.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    /// Add an array of rank 1 or 2, its elements given in C order (or in
    /// Fortran order when fortran_order), as the entry "<name>.npy".
    template <typename T, typename Allocator>
    void add(const std::string& name, const std::vector<T, Allocator>& values,
             const std::vector<std::size_t>& shape, bool fortran_order = false)
    {
        add_raw(name, dtype_of<T>(), values.data(), values.size(), shape, fortran_order);
    }

    /// Add a rank-1 array.
    template <typename T, typename Allocator>
    void add(const std::string& name, const std::vector<T, Allocator>& values)
    {
        add(name, values, {values.size()});
    }

    /// Add count elements of type dtype from data (see add).
    void add_raw(const std::string& name, DType dtype, const void* data, std::size_t count,
                 const std::vector<std::size_t>& shape, bool fortran_order);

    /// Write the arrays added since the last commit and a directory of every
    /// array: the file then holds a complete archive. IOError when that fails.
    void commit();

    /// Commit and close the file; IOError when that fails. Later calls do nothing.
    void close();

    /// The deflate level of the arrays added from now on: 0 (stored blocks,
    /// no compression) to max_level (smallest, slowest); ValueError outside.
    void set_level(int level);
    int level() const { return m_level; }
    static constexpr int max_level = 9;
    /// zlib's own default, a middle way between size and speed.
    static constexpr int default_level = 6;

    /// The file being written.
    const std::string& filename() const { return m_filename; }

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0, uncompressed = 0, offset = 0;
    };
    [[noreturn]] void fail(const std::string& entry, const std::string& what);
    /// The directory record of an entry.
    static std::string central_header(const Entry& entry);
    /// Write size bytes at offset; IOError when that fails.
    void write_at(const void* bytes, std::size_t size, std::uint64_t offset);
    /// Cut the file to size bytes; IOError when that fails.
    void truncate_at(std::uint64_t size);

    std::string m_filename;
    int m_fd = -1;
    std::string m_directory;  ///< the directory records of the committed entries
    std::uint64_t m_committed_count = 0;
    std::uint64_t m_committed_end = 0;  ///< where the committed entries end
    std::uint64_t m_file_end = 0;  ///< where the committed directory ends; 0 before the first commit
    std::vector<Entry> m_pending_entries;  ///< added since the last commit
    std::vector<unsigned char> m_pending;  ///< their local headers and data
    std::set<std::string> m_names;
    int m_level = default_level;
};

/// Reads arrays from an .npz archive.
class Reader {
public:
    /// Open the file and read its zip directory; IOError when the file is
    /// missing, unreadable or not a well-formed archive.
    explicit Reader(std::string filename);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    /// Names of the arrays (entry names without ".npy"), sorted.
    std::vector<std::string> names() const;
    /// Whether the file holds an array of this name.
    bool has(const std::string& name) const { return m_entries.count(name) > 0; }
    /// Read one array; IOError when it is absent or malformed.
    Array read(const std::string& name);

    /// The file being read.
    const std::string& filename() const { return m_filename; }

    /// Bytes at the end of the file after the last whole directory, which the
    /// reader passed over: a commit its writer was killed in the middle of.
    /// 0 for a well-formed archive.
    std::uint64_t unread_tail() const { return m_unread_tail; }

private:
    struct Entry {
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0, uncompressed = 0, offset = 0;
    };
    [[noreturn]] void fail(const std::string& entry, const std::string& what) const;
    std::vector<std::uint8_t> read_at(std::uint64_t offset, std::uint64_t size,
                                      const std::string& entry, const char* what);
    void read_directory();
    /// Where the end record of a well-formed archive is; IOError when there is none.
    std::uint64_t last_end_record();
    /// Read the directory of the last end record in the file that has a whole
    /// one; false when none has.
    bool read_earlier_directory();
    /// The [begin, end) byte ranges of the file that are not holes, in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> data_regions() const;
    /// Read the directory of the end record at end_offset; IOError when it is not whole.
    void read_directory_at(std::uint64_t end_offset);
    std::vector<std::uint8_t> entry_bytes(const std::string& name, const Entry& entry);

    std::string m_filename;
    std::FILE* m_file = nullptr;
    std::uint64_t m_size = 0;
    std::uint64_t m_unread_tail = 0;
    std::map<std::string, Entry> m_entries;
};

}  // namespace Tarvel::Npz

#endif
