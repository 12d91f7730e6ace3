// Process-wide storage behind every NamedFactoryRegistry and component factory.
#include "Tarvel/NamedFactory.h"

#include "Tarvel/PluginManager.h"

#include <map>
#include <memory>
#include <mutex>

namespace Tarvel {

namespace detail {

namespace {
// Built on first call, so static objects in other source files can register during their own
// initialisation, whatever order that runs in.
std::mutex& storage_mutex()
{
    static std::mutex m;
    return m;
}
std::map<std::string, std::unique_ptr<RegistryCore>>& cores()
{
    static std::map<std::string, std::unique_ptr<RegistryCore>> c;
    return c;
}
}  // namespace

RegistryCore& registry_core(const std::string& interface_key)
{
    std::lock_guard<std::mutex> lock(storage_mutex());
    auto& core = cores()[interface_key];
    // operator[] leaves a null pointer under a new key, which is filled while the lock is still
    // held. The core lives on the heap, so the returned reference does not depend on the map's
    // layout.
    if (!core) core = std::make_unique<RegistryCore>();
    return *core;
}

INamedFactory*& factory_slot(const std::string& class_key)
{
    // Factories live as long as the process: the table is never destroyed, so
    // they stay reachable after the static objects are gone.
    static auto& slots = *new std::map<std::string, INamedFactory*>;
    std::lock_guard<std::mutex> lock(storage_mutex());
    // A new key yields a null slot for the caller to fill. Map references survive later
    // insertions; the lock covers the lookup only, not use of the slot afterwards.
    return slots[class_key];
}

INamedFactory* find_factory_maker(const std::string& cls, const logptr_t& log)
{
    // The class "Foo" is looked up as the symbol "make_Foo_factory", a function without arguments
    // that returns the factory as void*.
    const std::string sym = "make_" + cls + "_factory";
    Plugin* plugin = PluginManager::instance().find(sym);
    if (!plugin) {
        log->error("no plugin for \"{}\"", cls);
        return nullptr;
    }
    void* raw = plugin->raw(sym);
    if (!raw) {
        log->error("no factory maker symbol for \"{}\"", cls);
        return nullptr;
    }
    using maker_t = void* (*)();
    void* fac = reinterpret_cast<maker_t>(raw)();
    if (!fac) {
        log->error("no factory for \"{}\"", cls);
        return nullptr;
    }
    // The cast is valid only if the maker turned an INamedFactory* into the void*; a pointer to
    // the derived class could point elsewhere.
    return static_cast<INamedFactory*>(fac);
}

}  // namespace detail

namespace Factory {

std::set<std::string> known_types()
{
    std::lock_guard<std::mutex> lock(detail::storage_mutex());
    std::set<std::string> all;
    for (const auto& [key, core] : detail::cores()) {
        all.insert(core->known_types.begin(), core->known_types.end());
    }
    return all;
}

Interface::pointer create_component(const std::string& type, const std::string& name)
{
    // An empty type goes straight to the exception below, without a plugin search and its logged
    // error.
    INamedFactory* fac = type.empty() ? nullptr : detail::find_factory_maker(type, Log::logger("factory"));
    if (!fac) {
        std::string known;
        for (const auto& t : known_types()) known += (known.empty() ? "" : ", ") + t;
        TARVEL_THROW(FactoryException() << errmsg{"unknown component type \"" + type +
                                                  "\" (known types: " + known + ")"});
    }
    return fac->create(name);
}

}  // namespace Factory
}  // namespace Tarvel
