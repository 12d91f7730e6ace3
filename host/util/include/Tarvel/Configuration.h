/// Configuration values: JSON, read and written by dot-separated paths.
#ifndef TARVEL_CONFIGURATION_H
#define TARVEL_CONFIGURATION_H

#include <json/json.h>

#include <string>
#include <vector>

namespace Tarvel {

using Configuration = Json::Value;

/// The value at a dot path ("a.b.c"), null when any step is absent.
Configuration branch(const Configuration& cfg, const std::string& dotpath);

/// Convert a value to T (double, bool, int or std::string); a value of another
/// JSON type raises ValueError naming the path and what was found.
template <typename T>
T convert(const Configuration& value, const std::string& what = "");
template <> double convert<double>(const Configuration& value, const std::string& what);
template <> int convert<int>(const Configuration& value, const std::string& what);
template <> bool convert<bool>(const Configuration& value, const std::string& what);
template <> std::string convert<std::string>(const Configuration& value, const std::string& what);
template <> Configuration convert<Configuration>(const Configuration& value, const std::string& what);

/// The value at dotpath converted to the type of def, or def when absent (null).
template <typename T>
T get(const Configuration& cfg, const std::string& dotpath, const T& def = T())
{
    const Configuration v = branch(cfg, dotpath);
    if (v.isNull()) return def;
    return convert<T>(v, dotpath);
}
inline std::string get(const Configuration& cfg, const std::string& dotpath, const char* def)
{
    return get<std::string>(cfg, dotpath, std::string(def));
}

/// Assign value at dotpath, creating members as needed; runs of dots count as one.
void put(Configuration& cfg, const std::string& dotpath, const Configuration& value);

/// Members of the JSON array at dotpath as strings (empty when absent); a
/// non-array or a non-string element raises ValueError naming the path.
std::vector<std::string> get_strings(const Configuration& cfg, const std::string& dotpath);

/// base with over laid on top: over's members replace base's, except that an
/// object in both is overlaid member by member in turn.
Configuration overlay(const Configuration& base, const Configuration& over);

/// Parse JSON text; malformed text (trailing text after the value and a key
/// given twice in one object included) raises ValueError with `origin` and the
/// parser's message, which names the line and the key.
Configuration parse_json(const std::string& text, const std::string& origin = "<string>");
/// JSON text of a value, indented when pretty.
std::string to_json(const Configuration& cfg, bool pretty = true);

}  // namespace Tarvel

#endif
