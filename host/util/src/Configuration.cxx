/*
 * Reads, changes, merges and prints JSON settings that are addressed by dotted paths. Lookups
 * split the path and walk down the tree, giving null where a step is missing, while writing
 * creates the missing steps. Typed reads go through the convert specialisations, which do not
 * coerce between kinds such as strings and numbers but raise ValueError naming the setting and
 * showing its value. Parsing is strict and reports malformed text the same way.
 */
#include "Tarvel/Configuration.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/String.h"

#include <memory>
#include <sstream>

namespace Tarvel {

namespace {

std::vector<std::string> path_parts(const std::string& dotpath)
{
    std::vector<std::string> parts;
    for (auto& part : String::split(dotpath, ".")) {
        // Empty pieces are dropped, so ".a..b" means "a.b". A path without any parts addresses the
        // whole configuration: branch returns all of it and put replaces it. A key that itself
        // contains a dot cannot be reached.
        if (!part.empty()) parts.push_back(std::move(part));
    }
    return parts;
}

const char* type_word(const Configuration& v)
{
    switch (v.type()) {
    case Json::nullValue: return "null";
    case Json::intValue:
    case Json::uintValue: return "an integer";
    case Json::realValue: return "a number";
    case Json::stringValue: return "a string";
    case Json::booleanValue: return "a boolean";
    case Json::arrayValue: return "an array";
    case Json::objectValue: return "an object";
    }
    return "unknown";
}

[[noreturn]] void ill_typed(const Configuration& v, const std::string& what, const char* expected)
{
    TARVEL_THROW(ValueError() << errmsg{"setting \"" + what + "\" must be " + expected +
                                        ", got " + type_word(v) + ": " + to_json(v, false)});
}

}  // namespace

Configuration branch(const Configuration& cfg, const std::string& dotpath)
{
    const Configuration* cur = &cfg;
    for (const auto& part : path_parts(dotpath)) {
        // Membership is tested first, so a path running through a number or an array gives null
        // instead of a JsonCpp error. A missing setting and an explicit null look the same to the
        // caller.
        if (!cur->isObject() || !cur->isMember(part)) return Configuration();
        cur = &(*cur)[part];
    }
    return *cur;
}

template <>
double convert<double>(const Configuration& value, const std::string& what)
{
    if (!value.isNumeric() || value.isBool()) ill_typed(value, what, "a number");
    return value.asDouble();
}

template <>
int convert<int>(const Configuration& value, const std::string& what)
{
    // isInt also accepts a real number with a whole value in the range of int: 3.0 passes, 3.5 and
    // 3e9 do not.
    if (!value.isInt() || value.isBool()) ill_typed(value, what, "an integer");
    return value.asInt();
}

template <>
bool convert<bool>(const Configuration& value, const std::string& what)
{
    if (!value.isBool()) ill_typed(value, what, "true or false");
    return value.asBool();
}

template <>
std::string convert<std::string>(const Configuration& value, const std::string& what)
{
    if (!value.isString()) ill_typed(value, what, "a string");
    return value.asString();
}

template <>
Configuration convert<Configuration>(const Configuration& value, const std::string&)
{
    return value;
}

void put(Configuration& cfg, const std::string& dotpath, const Configuration& value)
{
    Configuration* cur = &cfg;
    // The non-const operator[] adds a missing step as null, which becomes an object at the next
    // step. A step that already holds a number, string or array is not replaced: JsonCpp fails on
    // it.
    for (const auto& part : path_parts(dotpath)) cur = &(*cur)[part];
    *cur = value;
}

std::vector<std::string> get_strings(const Configuration& cfg, const std::string& dotpath)
{
    const Configuration arr = branch(cfg, dotpath);
    std::vector<std::string> ret;
    // An absent or null setting is an empty list, not an error.
    if (arr.isNull()) return ret;
    if (!arr.isArray()) ill_typed(arr, dotpath, "an array of strings");
    for (Json::ArrayIndex i = 0; i < arr.size(); ++i) {
        // The index goes into the name, so the error points at the offending element.
        ret.push_back(convert<std::string>(arr[i], dotpath + "[" + std::to_string(i) + "]"));
    }
    return ret;
}

Configuration overlay(const Configuration& base, const Configuration& over)
{
    // Only two objects are merged; in all other cases over wins whole, so arrays are replaced, not
    // joined, and a null overrides. {"a": {"x": 1, "y": 2}} overlaid with {"a": {"x": 3}} gives
    // {"a": {"x": 3, "y": 2}}.
    if (!base.isObject() || !over.isObject()) return over;
    Configuration ret = base;
    for (const auto& key : over.getMemberNames()) ret[key] = overlay(base[key], over[key]);
    return ret;
}

Configuration parse_json(const std::string& text, const std::string& origin)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // A second value or a repeated key is a mistake whose other half would be silently dropped.
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Configuration cfg;
    std::string errs;
    if (!reader->parse(text.data(), text.data() + text.size(), &cfg, &errs)) {
        TARVEL_THROW(ValueError() << errmsg{"malformed JSON in " + origin + ": " + errs});
    }
    return cfg;
}

std::string to_json(const Configuration& cfg, bool pretty)
{
    Json::StreamWriterBuilder builder;
    // Without indentation the output stays on one line, which ill_typed relies on for its message.
    builder["indentation"] = pretty ? "  " : "";
    return Json::writeString(builder, cfg);
}

}  // namespace Tarvel
