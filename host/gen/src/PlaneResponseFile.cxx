// Reading and writing response files: JSON documents of per-impact waveforms,
// gzip-compressed when the name ends in ".gz" (format in PlaneImpactResponse.h).
#include "GzipFile.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/JsonFields.h"
#include "Tarvel/Gen/PlaneImpactResponse.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include <string>
#include <vector>

namespace Tarvel {

namespace {

[[noreturn]] void bad_file(const std::string& where, const std::string& problem)
{
    TARVEL_THROW(ValueError() << errmsg{where + ": " + problem});
}

using JsonFields::integer_or;
using JsonFields::number;

// Converts one JSON waveform; k serves only to name it in error messages.
realseq_t samples(const Configuration& wave, std::size_t k, const std::string& where)
{
    if (!wave.isArray()) bad_file(where, fmt::format("waveform {} is not an array", k));
    realseq_t ret;
    ret.reserve(wave.size());
    for (Json::ArrayIndex i = 0; i < wave.size(); ++i) {
        // asDouble() would read true as 1 and false as 0, so booleans are refused explicitly.
        if (!wave[i].isNumeric() || wave[i].isBool()) {
            bad_file(where, fmt::format("waveform {} sample {} is not a number", k, i));
        }
        // Samples are kept as floats: a value beyond their range would become infinite.
        const double value = wave[i].asDouble();
        // Tested before the narrowing cast; 1e39, for instance, is a valid double but exceeds the
        // float maximum of about 3.4e38. The negated comparison refuses NaN as well.
        if (!(std::abs(value) <= std::numeric_limits<float>::max())) {
            bad_file(where, fmt::format("waveform {} sample {} is {:g}, beyond the range of a float", k,
                                        i, value));
        }
        ret.push_back(float(value));
    }
    return ret;
}

// Reads one plane, fills in a missing wire count and validates the result, so the loader returns
// only planes with a consistent layout. Symmetry is not checked here but when a
// PlaneImpactResponse is constructed.
PlaneResponseData plane_from_json(const Configuration& p, const std::string& where)
{
    if (!p.isObject()) bad_file(where, "a plane entry must be an object");
    PlaneResponseData data;
    // The fallback of -1 lets the next check treat a missing number like a negative one.
    data.plane_ident = integer_or(p, "plane", where, -1);
    if (data.plane_ident < 0) bad_file(where, "\"plane\" must be given, a non-negative integer");
    data.pitch = number(p, "pitch", where);
    data.impact = number(p, "impact", where);
    data.tick = number(p, "tick", where);
    // A fallback of 0 marks the count as not given, which derive_nwires() below replaces.
    data.nwires = integer_or(p, "nwires", where, 0);
    const Configuration& waves = p["waveforms"];
    if (!waves.isArray() || waves.empty())
        bad_file(where, "\"waveforms\" must be a non-empty array");
    for (Json::ArrayIndex k = 0; k < waves.size(); ++k)
        data.waveforms.push_back(samples(waves[k], k, where));
    derive_nwires(data);
    // validate() knows only the plane number, so its message is rethrown with the file and entry
    // in front.
    try {
        validate(data);
    }
    catch (const ValueError& e) {
        bad_file(where, message(e));
    }
    return data;
}

// The size test must come first: for a name shorter than the suffix, the unsigned subtraction
// would wrap around.
bool ends_with(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// One bad entry fails the whole load. Repeated plane numbers are not refused here;
// PlaneImpactResponse::configure() takes the first match.
std::vector<PlaneResponseData> load_plane_responses(const std::string& path)
{
    const std::string where = "response file " + path;
    const Configuration doc = parse_json(GzipFile::read(path), where);
    if (!doc.isObject() || !doc["planes"].isArray() || doc["planes"].empty()) {
        bad_file(where, "expected an object whose \"planes\" is a non-empty array");
    }
    std::vector<PlaneResponseData> planes;
    const Configuration& entries = doc["planes"];
    for (Json::ArrayIndex i = 0; i < entries.size(); ++i) {
        planes.push_back(plane_from_json(entries[i], where + " plane entry " + std::to_string(i)));
    }
    return planes;
}

// Writes the planes as given, without validating them; the checks happen on loading. A wire count
// of 0 is written as it stands and derived again when read.
void save_plane_responses(const std::string& path, const std::vector<PlaneResponseData>& planes)
{
    Configuration doc;
    // Assigning an explicit array makes an empty list come out as [] rather than null. The
    // reference points into doc, so appending to it fills the document directly.
    Configuration& entries = doc["planes"] = Configuration(Json::arrayValue);
    for (const auto& data : planes) {
        Configuration p;
        p["plane"] = data.plane_ident;
        p["pitch"] = data.pitch;
        p["impact"] = data.impact;
        p["tick"] = data.tick;
        p["nwires"] = data.nwires;
        Configuration& waves = p["waveforms"] = Configuration(Json::arrayValue);
        for (const auto& wave : data.waveforms) {
            Configuration w(Json::arrayValue);
            for (float v : wave) w.append(double(v));
            waves.append(std::move(w));
        }
        entries.append(std::move(p));
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["precision"] = 9;  // enough to give every float back unchanged
    // Compression follows the file name alone, and the match is case-sensitive: a name ending in
    // ".GZ" is written uncompressed.
    GzipFile::write(path, Json::writeString(builder, doc), ends_with(path, ".gz"));
}

}  // namespace Tarvel
