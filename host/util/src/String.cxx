/*
 * Cuts text at delimiters, either into all its parts or into a pair.
 */
#include "Tarvel/String.h"

namespace Tarvel::String {

// Each character of delims separates on its own. Empty parts are kept: "a,,b" gives "a", "" and
// "b", and empty text gives one empty part.
std::vector<std::string> split(const std::string& text, const std::string& delims)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const auto pos = text.find_first_of(delims, start);
        if (pos == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

std::pair<std::string, std::string> parse_pair(const std::string& text, const std::string& delim)
{
    const auto pos = text.find(delim);
    if (pos == std::string::npos) return {text, ""};
    // Only the first delimiter counts: "a:b:c" gives "a" and "b:c".
    return {text.substr(0, pos), text.substr(pos + delim.size())};
}

}  // namespace Tarvel::String
