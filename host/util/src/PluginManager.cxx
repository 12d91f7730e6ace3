/*
 * Loads shared libraries as plugins by name and looks up symbols in them. One process-wide manager
 * keeps the plugins in load order; add() returns a plugin already loaded under that name, or else
 * tries the folders of TARVEL_PLUGIN_PATH, this library's own folder and finally the loader's own
 * search, and throws with every place tried if all fail.
 */
#include "Tarvel/PluginManager.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/String.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace Tarvel {

Plugin::Plugin(const std::string& name, const std::string& path, void* handle)
    : m_name(name), m_path(path), m_handle(handle) {}

void* Plugin::raw(const std::string& symbol_name) const
{
    return ::dlsym(m_handle, symbol_name.c_str());
}

namespace {

// The folder this library was loaded from; "" if the loader cannot say.
std::string own_folder()
{
    Dl_info info{};
    // The address of a function in this library lets the loader tell which file it was loaded
    // from.
    if (!::dladdr(reinterpret_cast<void*>(&own_folder), &info) || !info.dli_fname) return "";
    return std::filesystem::path(info.dli_fname).parent_path().string();
}

}  // namespace

PluginManager& PluginManager::instance()
{
    static PluginManager pm;
    return pm;
}

Plugin* PluginManager::add(const std::string& name)
{
    if (Plugin* p = get(name)) return p;
    const std::string libname = "lib" + name + ".so";
    std::string tried;
    std::string loader_message;
    auto try_open = [&](const std::string& path) -> void* {
        tried += (tried.empty() ? "" : ", ") + path;
        // RTLD_NOW makes an unresolved symbol fail here rather than at its first call; RTLD_GLOBAL
        // offers the plugin's symbols to libraries loaded later.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!handle) {
            // dlerror() clears the message as it returns it, so it is called once and the result
            // kept.
            const char* err = ::dlerror();
            loader_message = err ? err : "unknown error";
        }
        return handle;
    };
    void* handle = nullptr;
    std::string path;
    std::vector<std::string> dirs;
    if (const char* env = std::getenv("TARVEL_PLUGIN_PATH")) dirs = String::split(env, ":");
    dirs.push_back(own_folder());
    for (const auto& dir : dirs) {
        // Empty entries come from an empty variable, a doubled colon or an unknown own folder;
        // joined with the file name they would mean the working folder.
        if (dir.empty()) continue;
        const std::string candidate = (std::filesystem::path(dir) / libname).string();
        if (!std::filesystem::exists(candidate)) {
            tried += (tried.empty() ? "" : ", ") + candidate + " (absent)";
            continue;
        }
        if ((handle = try_open(candidate))) {
            path = candidate;
            break;
        }
    }
    // A name without a slash makes dlopen search the system's library path.
    if (!handle && (handle = try_open(libname))) path = libname;
    if (!handle) {
        TARVEL_THROW(IOError() << errmsg{"cannot load plugin \"" + name + "\"; tried: " + tried +
                                         " (TARVEL_PLUGIN_PATH first, then the folder of the "
                                         "host's libraries, last the system's library path); "
                                         "loader said: " +
                                         loader_message});
    }
    m_plugins.push_back(std::make_unique<Plugin>(name, path, handle));
    // The plugin is owned through a unique_ptr, so this pointer stays valid when the vector grows.
    return m_plugins.back().get();
}

Plugin* PluginManager::get(const std::string& name) const
{
    for (const auto& p : m_plugins) {
        if (p->name() == name) return p.get();
    }
    return nullptr;
}

Plugin* PluginManager::find(const std::string& symbol_name) const
{
    // Plugins are asked in load order, so if two contain the symbol the one loaded first wins.
    for (const auto& p : m_plugins) {
        if (p->contains(symbol_name)) return p.get();
    }
    return nullptr;
}

std::vector<std::string> PluginManager::loaded() const
{
    std::vector<std::string> names;
    for (const auto& p : m_plugins) names.push_back(p->name());
    return names;
}

}  // namespace Tarvel
