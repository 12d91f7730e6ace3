#include "Tarvel/Gen/ResponseCache.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/Logging.h"
#include "Tarvel/Gen/Npz.h"

#include <fmt/format.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace Tarvel {

namespace {

std::uint64_t fnv1a(const std::string& text)
{
    std::uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// Doubles in the key are written exactly (17 digits), so equal parameters
// give equal text and different ones different text.
std::string key_text(const Configuration& key) { return to_json(key, false); }

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

PlaneResponseData read_entry(const std::string& path, const std::string& key)
{
    Npz::Reader reader(path);
    const auto stored = reader.read("key").values<std::uint8_t>();
    if (std::string(stored.begin(), stored.end()) != key) {
        TARVEL_THROW(ValueError() << errmsg{"it holds the responses of other parameters"});
    }
    const Npz::Array waves = reader.read("waveforms");
    const auto ints = reader.read("plane_nwires").values<std::int32_t>();
    const auto lengths = reader.read("pitch_impact_tick").values<double>();
    if (waves.dtype != Npz::DType::f4 || waves.shape.size() != 2 || ints.size() != 2 || lengths.size() != 3) {
        TARVEL_THROW(ValueError() << errmsg{"its arrays have the wrong type or shape"});
    }
    PlaneResponseData data;
    data.plane_ident = ints[0];
    data.nwires = ints[1];
    data.pitch = lengths[0];
    data.impact = lengths[1];
    data.tick = lengths[2];
    const auto values = waves.values<float>();
    const std::size_t n = waves.shape[1];
    for (std::size_t i = 0; i < waves.shape[0]; ++i) {
        data.waveforms.emplace_back(values.begin() + std::ptrdiff_t(i * n),
                                    values.begin() + std::ptrdiff_t((i + 1) * n));
    }
    validate(data);
    return data;
}

void write_entry(const std::string& path, const std::string& key, const PlaneResponseData& data)
{
    fs::create_directories(fs::path(path).parent_path());
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) TARVEL_THROW(IOError() << errmsg{"cannot make a temporary file beside it"});
    ::close(fd);
    try {
        Npz::Writer out(temp);
        out.add("key", bytes_of(key));
        std::vector<float> values;
        for (const auto& w : data.waveforms) values.insert(values.end(), w.begin(), w.end());
        const std::size_t n = data.waveforms.empty() ? 0 : data.waveforms.front().size();
        out.add("waveforms", values, {data.waveforms.size(), n});
        out.add("plane_nwires", std::vector<std::int32_t>{data.plane_ident, data.nwires});
        out.add("pitch_impact_tick", std::vector<double>{data.pitch, data.impact, data.tick});
        out.close();
        fs::rename(temp, path);
    }
    catch (...) {
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
    }
}

}  // namespace

std::string response_cache_dir()
{
    if (const char* dir = std::getenv("TARVEL_RESPONSE_CACHE"); dir && *dir) {
        return std::string(dir) == "off" ? "" : dir;
    }
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) {
        return (fs::path(xdg) / "tarvel" / "responses").string();
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return (fs::path(home) / ".cache" / "tarvel" / "responses").string();
    }
    return "";
}

PlaneResponseData cached_plane_response(const Configuration& key, const std::string& who,
                                        const std::function<PlaneResponseData()>& compute)
{
    const auto log = Log::logger("sim");
    const std::string text = key_text(key);
    const std::string dir = response_cache_dir();
    const std::string path = dir.empty() ? "" : (fs::path(dir) / fmt::format("{:016x}.npz", fnv1a(text))).string();
    if (!path.empty() && fs::exists(path)) {
        try {
            PlaneResponseData data = read_entry(path, text);
            log->info("{}: responses read from the cache {}", who, path);
            return data;
        }
        catch (const std::exception& err) {
            const auto* ours = dynamic_cast<const Exception*>(&err);
            log->warn("{}: the cached responses {} are not usable ({}); computing them anew", who, path,
                      ours ? message(*ours) : err.what());
        }
    }
    const auto start = std::chrono::steady_clock::now();
    PlaneResponseData data = compute();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (path.empty()) {
        log->info("{}: responses computed in {:.2f} s (the cache is off)", who, seconds);
        return data;
    }
    try {
        write_entry(path, text, data);
        log->info("{}: responses computed in {:.2f} s, cached in {}", who, seconds, path);
    }
    catch (const std::exception& err) {
        const auto* ours = dynamic_cast<const Exception*>(&err);
        log->warn("{}: responses computed in {:.2f} s, but they cannot be cached in {}: {}", who, seconds, path,
                  ours ? message(*ours) : err.what());
    }
    return data;
}

}  // namespace Tarvel
