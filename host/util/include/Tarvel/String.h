/// Small string helpers.
#ifndef TARVEL_STRING_H
#define TARVEL_STRING_H

#include <string>
#include <utility>
#include <vector>

namespace Tarvel::String {

/// Split at every occurrence of any character of delims; empty pieces are kept.
std::vector<std::string> split(const std::string& text, const std::string& delims = ":");

/// "type:name" to ("type", "name"); text without the delimiter gives (text, "").
std::pair<std::string, std::string> parse_pair(const std::string& text, const std::string& delim = ":");

}  // namespace Tarvel::String

#endif
