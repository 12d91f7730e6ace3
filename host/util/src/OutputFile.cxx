#include "Tarvel/OutputFile.h"

#include "Tarvel/Exceptions.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace Tarvel {

void require_existing_folder_of(const std::string& path)
{
    const fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) return;  // the working folder
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    // A folder that cannot be looked at is left to the open, which says why.
    if (fs::is_directory(status) || status.type() == fs::file_type::none) return;
    const std::string name = "\"" + folder.string() + "\"";
    const std::string why = status.type() == fs::file_type::not_found
                                ? "there is no folder " + name + " (folders are not made)"
                                : name + " is not a folder";
    TARVEL_THROW(IOError() << errmsg{"cannot open \"" + path + "\" for writing: " + why});
}

}  // namespace Tarvel
