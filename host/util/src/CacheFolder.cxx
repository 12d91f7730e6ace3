/*
 * Chooses the response cache folder from environment variables, the first one that is set and not
 * empty winning. It only builds the path and neither creates nor checks the folder.
 */
#include "Tarvel/CacheFolder.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace Tarvel {

std::string response_cache_dir()
{
    if (const char* dir = std::getenv("TARVEL_RESPONSE_CACHE"); dir && *dir) {
        // The word "off" ends the search here, so the later variables are not consulted.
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

}  // namespace Tarvel
