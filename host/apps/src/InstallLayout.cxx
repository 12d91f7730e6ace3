/*
 * Finds the Jsonnet library through the /proc/self/exe link, stripping the file name and its
 * folder to reach the prefix.
 */
#include "InstallLayout.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace Tarvel::App {

namespace {

// The executable's prefix: the folder above its bin/.
fs::path prefix()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path().parent_path();
}

bool is_dir(const fs::path& dir)
{
    std::error_code ec;
    return !dir.empty() && fs::is_directory(dir, ec);
}

}  // namespace

std::string installed_cfg_dir()
{
    const fs::path top = prefix();
    const fs::path dir = top / TARVEL_INSTALL_CFGDIR;
    // Without the test of top, an unreadable link would leave dir relative to the current folder.
    return !top.empty() && is_dir(dir) ? dir.string() : "";
}

}  // namespace Tarvel::App
