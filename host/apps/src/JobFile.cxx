// Reading job files: JSON through jsoncpp, Jsonnet through libjsonnet's C API.
#include "Tarvel/Apps/JobFile.h"

#include "InstallLayout.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/String.h"

// The C header declares its functions without C linkage.
extern "C" {
#include <libjsonnet.h>
}

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace Tarvel::App {

namespace {

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Opening a folder for reading can succeed on Linux, so the stream's state alone would let one
    // through as empty text.
    if (!in || fs::is_directory(path)) {
        TARVEL_THROW(IOError() << errmsg{"cannot read job file \"" + path + "\"" +
                                         (fs::exists(path) ? "" : ": no such file")});
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The match is case-sensitive: job.JSON is evaluated as Jsonnet, which accepts plain JSON as well.
bool is_json_file(const std::string& path) { return fs::path(path).extension() == ".json"; }

std::string evaluate_jsonnet(const std::string& path, const std::string& text, const ExtVars& ext_vars,
                             const std::vector<std::string>& library_dirs)
{
    // The deleter destroys the VM on every way out, the throw below included.
    std::unique_ptr<JsonnetVm, void (*)(JsonnetVm*)> vm(jsonnet_make(), jsonnet_destroy);
    // Later additions take precedence, so add the search path from last to first.
    const auto search = library_search_path(library_dirs);
    // For the folders A, B this adds B and then A, so A is searched first.
    for (auto it = search.rbegin(); it != search.rend(); ++it) jsonnet_jpath_add(vm.get(), it->c_str());
    for (const auto& [name, value] : ext_vars) jsonnet_ext_var(vm.get(), name.c_str(), value.c_str());

    int error = 0;
    // The buffer holds the JSON on success and the error text on failure. It belongs to the VM's
    // allocator, so it is copied and then released with a realloc to size 0, before any throw
    // could skip that.
    char* out = jsonnet_evaluate_snippet(vm.get(), path.c_str(), text.c_str(), &error);
    std::string result = out ? out : "";
    jsonnet_realloc(vm.get(), out, 0);
    if (error) {
        while (!result.empty() && result.back() == '\n') result.pop_back();
        TARVEL_THROW(ValueError() << errmsg{"cannot evaluate Jsonnet job file \"" + path + "\": " + result});
    }
    return result;
}

// Both ways of loading a job end here, so each result is known to be an object.
Configuration job_object(const std::string& json, const std::string& path)
{
    Configuration job = parse_json(json, "job file \"" + path + "\"");
    if (!job.isObject()) {
        TARVEL_THROW(ValueError() << errmsg{"job file \"" + path + "\" must hold an object, got: " +
                                            to_json(job, false)});
    }
    return job;
}

}  // namespace

// Lists the folders by falling precedence: the user's, those of TARVEL_CFG_PATH, then the
// installed library. Empty parts are skipped, so a::b adds just a and b.
std::vector<std::string> library_search_path(const std::vector<std::string>& user_dirs)
{
    std::vector<std::string> dirs(user_dirs);
    if (const char* env = std::getenv("TARVEL_CFG_PATH")) {
        for (const auto& dir : String::split(env, ":")) {
            if (!dir.empty()) dirs.push_back(dir);
        }
    }
    const std::string installed = installed_cfg_dir();
    if (!installed.empty()) dirs.push_back(installed);
    return dirs;
}

// A bare file name gives "", not ".".
std::string job_file_folder(const std::string& path) { return fs::path(path).parent_path().string(); }

// For a .json file the external variables and library folders go unused.
Configuration load_job_file(const std::string& path, const ExtVars& ext_vars,
                            const std::vector<std::string>& library_dirs)
{
    const std::string text = read_text(path);
    const std::string json = is_json_file(path) ? text : evaluate_jsonnet(path, text, ext_vars, library_dirs);
    return job_object(json, path);
}

// `name` stands where a path would: it appears in error messages, and Jsonnet resolves relative
// imports from its folder.
Configuration evaluate_job_text(const std::string& text, const std::string& name, const ExtVars& ext_vars,
                                const std::vector<std::string>& library_dirs)
{
    return job_object(evaluate_jsonnet(name, text, ext_vars, library_dirs), name);
}

}  // namespace Tarvel::App
