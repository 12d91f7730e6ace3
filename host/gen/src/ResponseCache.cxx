/*
 * Keeps the computed responses of a wire plane on disk, so that a later request with equal
 * parameters reads them back instead of computing them. The parameters become JSON text whose hash
 * names the entry's file; the text is also stored inside and compared on reading, since different
 * texts can share a hash. Reading raises an exception for an entry that fails a check, and the
 * lookup turns it into a warning and computes anew. A failed write likewise costs only a warning,
 * while an exception from the computation itself reaches the caller.
 */
#include "Tarvel/Gen/ResponseCache.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/FileKind.h"
#include "Tarvel/Logging.h"
#include "Tarvel/Gen/Npz.h"

#include <fmt/format.h>
#include <zlib.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace fs = std::filesystem;

namespace Tarvel {

namespace {

// 64-bit FNV-1a: each byte is XORed in, then the hash is multiplied by the prime modulo 2^64.
// Going through unsigned char keeps bytes above 127 from being sign-extended into the upper bits.
// A change here renames all entries, so existing ones would no longer be found.
std::uint64_t fnv1a(const std::string& text)
{
    std::uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// Doubles in the key are written exactly (17 digits), so equal parameters
// give equal text and different ones different text.
std::string key_text(const Configuration& key) { return to_json(key, false); }

// An empty directory name means the cache is off, and the empty path carries that to
// cached_plane_response. Otherwise the hash is padded to 16 hex digits: 255 gives
// 00000000000000ff.npz.
std::string entry_of(const std::string& text)
{
    const std::string dir = response_cache_dir();
    return dir.empty() ? "" : (fs::path(dir) / fmt::format("{:016x}.npz", fnv1a(text))).string();
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string reason_of(const std::exception& err)
{
    const auto* ours = dynamic_cast<const Exception*>(&err);
    return ours ? message(*ours) : err.what();
}

// The CRC-32 of the key and of every value of the responses, each waveform
// with its length. The zip checksums only show damage to the bytes of an
// archive; this one also refuses an entry whose arrays were rewritten by other
// means (an archive tool writes its own valid zip checksums).
std::int64_t content_checksum(const std::string& key, const PlaneResponseData& data)
{
    uLong crc = crc32_z(0, nullptr, 0);
    const auto add = [&crc](const void* bytes, std::size_t size) {
        // crc32 of a null buffer would restart the checksum.
        if (size) crc = crc32_z(crc, static_cast<const Bytef*>(bytes), size);
    };
    add(key.data(), key.size());
    // The order and widths of the values added are part of the entry format: after a change here,
    // existing entries fail their check and are computed anew.
    const std::int32_t ints[] = {data.plane_ident, data.nwires};
    const double lengths[] = {data.pitch, data.impact, data.tick};
    add(ints, sizeof ints);
    add(lengths, sizeof lengths);
    for (const auto& wave : data.waveforms) {
        // The length goes in ahead of the samples so that the split counts: five values cut as 2 +
        // 3 give other bytes than the same five cut as 3 + 2.
        const std::uint64_t n = wave.size();
        add(&n, sizeof n);
        add(wave.data(), wave.size() * sizeof(float));
    }
    return std::int64_t(crc);
}

// Whether there is an entry to read at path; raises IOError for one that cannot
// be looked up or is not a regular file. It is not opened for that: opening a
// FIFO blocks until someone writes to it.
bool entry_exists(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        // A missing file is an ordinary cache miss; other failures, such as a directory without
        // search permission, raise and so show up in the log.
        if (err == ENOENT) return false;
        TARVEL_THROW(IOError() << errmsg{fmt::format("it cannot be looked up: {}", std::strerror(err))});
    }
    if (!S_ISREG(st.st_mode)) {
        TARVEL_THROW(IOError() << errmsg{fmt::format("it is {}, not a regular file", file_kind(st.st_mode))});
    }
    return true;
}

// The responses of the entry at path, checked as computed ones are; null when
// there is no entry.
std::shared_ptr<PlaneImpactResponse> read_entry(const std::string& path, const std::string& key)
{
    if (!entry_exists(path)) return nullptr;
    Npz::Reader reader(path);
    const auto stored = reader.read("key").values<std::uint8_t>();
    if (std::string(stored.begin(), stored.end()) != key) {
        TARVEL_THROW(ValueError() << errmsg{"it holds the responses of other parameters"});
    }
    if (!reader.has("checksum")) {
        TARVEL_THROW(ValueError() << errmsg{"it has no checksum (an entry of an older version)"});
    }
    const auto checksum = reader.read("checksum").values<std::int64_t>();
    const Npz::Array waves = reader.read("waveforms");
    const auto ints = reader.read("plane_nwires").values<std::int32_t>();
    const auto lengths = reader.read("pitch_impact_tick").values<double>();
    // Checked before the fixed indices below are used, and before the shape is taken as rows by
    // samples.
    if (waves.dtype != Npz::DType::f4 || waves.shape.size() != 2 || ints.size() != 2 || lengths.size() != 3 ||
        checksum.size() != 1) {
        TARVEL_THROW(ValueError() << errmsg{"its arrays have the wrong type or shape"});
    }
    PlaneResponseData data;
    data.plane_ident = ints[0];
    data.nwires = ints[1];
    data.pitch = lengths[0];
    data.impact = lengths[1];
    data.tick = lengths[2];
    const auto values = waves.values<float>();
    // Rows lie one after another: with n = 100, waveform 2 is values 200 to 299.
    const std::size_t n = waves.shape[1];
    for (std::size_t i = 0; i < waves.shape[0]; ++i) {
        data.waveforms.emplace_back(values.begin() + std::ptrdiff_t(i * n),
                                    values.begin() + std::ptrdiff_t((i + 1) * n));
    }
    if (checksum[0] != content_checksum(key, data)) {
        TARVEL_THROW(ValueError() << errmsg{"its checksum does not match its content"});
    }
    return std::make_shared<PlaneImpactResponse>(std::move(data));
}

// Fills a temporary file in the entry's own directory and renames it over path. The rename stays
// within one file system and is atomic there, so a reader finds the previous entry or the complete
// new one, not a half-written archive.
void write_entry(const std::string& path, const std::string& key, const PlaneResponseData& data)
{
    fs::create_directories(fs::path(path).parent_path());
    // mkstemp replaces the six X's in place with a unique suffix, so processes writing the same
    // entry each fill their own file and the last rename wins.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        const int err = errno;
        TARVEL_THROW(IOError() << errmsg{fmt::format("cannot make a temporary file beside it: {}",
                                                     std::strerror(err))});
    }
    ::close(fd);
    try {
        Npz::Writer out(temp);
        out.add("key", bytes_of(key));
        std::vector<float> values;
        for (const auto& w : data.waveforms) values.insert(values.end(), w.begin(), w.end());
        // A single 2-D array needs rows of one length, so the first waveform's length stands for
        // all; without waveforms the shape is 0 by 0.
        const std::size_t n = data.waveforms.empty() ? 0 : data.waveforms.front().size();
        out.add("waveforms", values, {data.waveforms.size(), n});
        out.add("plane_nwires", std::vector<std::int32_t>{data.plane_ident, data.nwires});
        out.add("pitch_impact_tick", std::vector<double>{data.pitch, data.impact, data.tick});
        out.add("checksum", std::vector<std::int64_t>{content_checksum(key, data)});
        out.close();
        fs::rename(temp, path);
    }
    catch (...) {
        // The error_code overload does not throw on a failed removal, so the original exception is
        // the one passed on.
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
    }
}

}  // namespace

std::string response_cache_entry(const Configuration& key) { return entry_of(key_text(key)); }

void write_response_cache_entry(const std::string& path, const Configuration& key,
                                const PlaneResponseData& data)
{
    write_entry(path, key_text(key), data);
}

std::shared_ptr<PlaneImpactResponse> cached_plane_response(const Configuration& key, const std::string& who,
                                                           const std::function<PlaneResponseData()>& compute)
{
    const auto log = Log::logger("sim");
    const std::string text = key_text(key);
    const std::string path = entry_of(text);
    if (!path.empty()) {
        try {
            if (auto cached = read_entry(path, text)) {
                log->info("{}: responses read from the cache {}", who, path);
                return cached;
            }
        }
        catch (const std::exception& err) {
            log->warn("{}: the cached responses {} are not usable ({}); computing them anew", who, path,
                      reason_of(err));
        }
    }
    const auto start = std::chrono::steady_clock::now();
    PlaneResponseData data = compute();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Outside both try blocks, so an exception from compute or from this constructor is not
    // mistaken for a cache problem. The data are moved away here, which is why write_entry below
    // takes them from the new object.
    auto computed = std::make_shared<PlaneImpactResponse>(std::move(data));
    if (path.empty()) {
        log->info("{}: responses computed in {:.2f} s (the cache is off)", who, seconds);
        return computed;
    }
    try {
        write_entry(path, text, computed->data());
        log->info("{}: responses computed in {:.2f} s, cached in {}", who, seconds, path);
    }
    catch (const std::exception& err) {
        log->warn("{}: responses computed in {:.2f} s, but they cannot be cached in {}: {}", who, seconds, path,
                  reason_of(err));
    }
    return computed;
}

}  // namespace Tarvel
