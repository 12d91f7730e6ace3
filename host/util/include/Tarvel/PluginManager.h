/// Loading plugins (shared libraries) by name and finding symbols in them.
///
/// A plugin "Name" is the library libName.so, searched first in the folders of
/// the environment variable TARVEL_PLUGIN_PATH (colon-separated), then in the
/// folder of the host's own libraries (where the build and an install put the
/// plugins), then by the system's dynamic loader. Loaded plugins stay loaded for the process's life,
/// so objects they made never outlive their code.
#ifndef TARVEL_PLUGINMANAGER_H
#define TARVEL_PLUGINMANAGER_H

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tarvel {

class Plugin {
public:
    Plugin(const std::string& name, const std::string& path, void* handle);
    const std::string& name() const { return m_name; }
    const std::string& path() const { return m_path; }
    /// Address of the symbol in this plugin, or null.
    void* raw(const std::string& symbol_name) const;
    bool contains(const std::string& symbol_name) const { return raw(symbol_name) != nullptr; }

private:
    std::string m_name, m_path;
    void* m_handle;
};

class PluginManager {
public:
    static PluginManager& instance();

    /// Load the plugin (once); raises IOError naming the paths tried and the
    /// loader's message when it cannot be loaded.
    Plugin* add(const std::string& name);
    /// The loaded plugin of this name, or null.
    Plugin* get(const std::string& name) const;
    /// The first loaded plugin (in load order) holding the symbol, or null.
    Plugin* find(const std::string& symbol_name) const;
    std::vector<std::string> loaded() const;

private:
    PluginManager() = default;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
};

}  // namespace Tarvel

#endif
