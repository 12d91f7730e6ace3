/// Component registration and lookup by "type:name".
///
/// Every interface has exactly one registry in the process: the registry's
/// tables live in TarvelUtil (registry_core), never in a plugin, so the host
/// and every plugin reach the same tables whatever the dynamic linker merges.
/// Likewise each component class has one factory object, kept in TarvelUtil.
///
/// A plugin announces and exports a component with
///     TARVEL_FACTORY(TypeName, ConcreteClass, IFirst, ISecond, ...)
/// which defines the unmangled entry point make_TypeName_factory.
#ifndef TARVEL_NAMEDFACTORY_H
#define TARVEL_NAMEDFACTORY_H

#include "Tarvel/Exceptions.h"
#include "Tarvel/Interface.h"
#include "Tarvel/Logging.h"
#include "Tarvel/String.h"
#include "Tarvel/Type.h"

#include <iostream>
#include <set>
#include <string>
#include <unordered_map>

namespace Tarvel {

class IFactory : public Interface {
public:
    virtual ~IFactory();
    /// The default instance (named "").
    virtual Interface::pointer create() = 0;
};

class INamedFactory : public IFactory {
public:
    virtual ~INamedFactory();
    /// The instance of this name, or null; never creates.
    virtual Interface::pointer find(const std::string& name) = 0;
    virtual void set_classname(const std::string& name) = 0;
    virtual const std::string& classname() = 0;
    /// The instance of this name, made with the default constructor on first use.
    virtual Interface::pointer create(const std::string& name) = 0;
};

template <class T>
class NamedFactory : public INamedFactory {
public:
    Interface::pointer create() override { return create(""); }
    Interface::pointer find(const std::string& name) override
    {
        auto it = m_objects.find(name);
        return it == m_objects.end() ? nullptr : it->second;
    }
    void set_classname(const std::string& name) override { m_classname = name; }
    const std::string& classname() override { return m_classname; }
    Interface::pointer create(const std::string& name) override
    {
        auto it = m_objects.find(name);
        if (it != m_objects.end()) return it->second;
        auto obj = std::make_shared<T>();
        m_objects[name] = obj;
        return obj;
    }

private:
    std::unordered_map<std::string, std::shared_ptr<T>> m_objects;
    std::string m_classname;
};

namespace detail {
/// The tables of one interface's registry, shared process-wide.
struct RegistryCore {
    std::unordered_map<std::string, INamedFactory*> lookup;
    std::set<std::string> known_types;
};
/// The core of the registry for the interface with this (mangled) type name.
RegistryCore& registry_core(const std::string& interface_key);
/// The process-wide factory slot of the component class with this (mangled) type name.
INamedFactory*& factory_slot(const std::string& class_key);
/// Resolve and call make_<cls>_factory through the plugin manager. Null when no
/// loaded plugin exports the symbol, when it cannot be read or when the maker
/// returns no factory, each case logged as one error line naming cls.
INamedFactory* find_factory_maker(const std::string& cls, const logptr_t& log);
}  // namespace detail

template <class IType>
class NamedFactoryRegistry {
public:
    static NamedFactoryRegistry& instance()
    {
        static NamedFactoryRegistry registry;  // one-time, thread-safe initialisation
        return registry;
    }

    /// Announce a class name; returns the number of known names.
    std::size_t hello(const std::string& name)
    {
        m_core.known_types.insert(name);
        return m_core.known_types.size();
    }
    const std::set<std::string>& known_types() const { return m_core.known_types; }

    bool associate(const std::string& name, INamedFactory* factory)
    {
        m_core.lookup[name] = factory;
        return true;
    }

    INamedFactory* lookup_factory(const std::string& cls)
    {
        if (cls.empty()) {
            l->error("no class name given for type \"{}\"", type_name<IType>());
            return nullptr;
        }
        auto it = m_core.lookup.find(cls);
        if (it != m_core.lookup.end()) return it->second;
        INamedFactory* fac = detail::find_factory_maker(cls, l);
        if (fac) m_core.lookup[cls] = fac;
        return fac;
    }

    std::shared_ptr<IType> instance(const std::string& cls, const std::string& inst,
                                    bool create, bool nullok)
    {
        INamedFactory* fac = lookup_factory(cls);
        if (!fac) {
            if (nullok) return nullptr;
            l->error("no factory for class \"{}\" (instance \"{}\")", cls, inst);
            std::cerr << "Tarvel::NamedFactory: no factory for class \"" << cls
                      << "\", (instance \"" << inst << "\"\n";
            TARVEL_THROW(FactoryException() << errmsg{"No factory for class " + cls});
        }
        const std::string action = create ? "create" : "find";
        Interface::pointer obj = create ? fac->create(inst) : fac->find(inst);
        if (!obj) {
            if (nullok) return nullptr;
            const std::string msg = "NamedFactory: Failed to " + action + " instance \"" + inst +
                                    "\" of class \"" + cls + "\"";
            l->error(msg);
            TARVEL_THROW(FactoryException() << errmsg{msg});
        }
        auto ret = std::dynamic_pointer_cast<IType>(obj);
        if (!ret) {
            if (nullok) return nullptr;
            const std::string msg = "NamedFactory: Failed to cast instance: " + inst + " of class " +
                                    cls + " c++ type: " + type(obj) + " to " +
                                    type_name<std::shared_ptr<IType>>();
            l->error(msg);
            TARVEL_THROW(FactoryException() << errmsg{msg});
        }
        return ret;
    }

private:
    NamedFactoryRegistry()
        : l(Log::logger("factory")), m_core(detail::registry_core(typeid(IType).name())) {}

    logptr_t l;
    detail::RegistryCore& m_core;
};

/// Announce name in the registry of every interface; returns the number of interfaces.
template <class T, class... IFaces>
std::size_t namedfactory_hello(const std::string& name)
{
    (NamedFactoryRegistry<IFaces>::instance().hello(name), ...);
    return sizeof...(IFaces);
}

/// The one factory of class T, made and associated with every interface on first call.
template <class T, class... IFaces>
void* make_named_factory_factory(const std::string& name)
{
    INamedFactory*& slot = detail::factory_slot(typeid(T).name());
    if (slot) return slot;
    slot = new NamedFactory<T>;  // never freed: lives as long as the process
    (NamedFactoryRegistry<IFaces>::instance().associate(name, slot), ...);
    return slot;
}

namespace Factory {

template <class IType>
std::shared_ptr<IType> lookup(const std::string& cls, const std::string& inst = "",
                              bool create = true, bool nullok = false)
{
    return NamedFactoryRegistry<IType>::instance().instance(cls, inst, create, nullok);
}

template <class IType>
std::shared_ptr<IType> lookup_tn(const std::string& tn, bool create = true, bool nullok = false)
{
    if (tn.empty()) {
        if (nullok) return nullptr;
        TARVEL_THROW(FactoryException() << errmsg{"Empty type:name string"});
    }
    const auto [cls, inst] = String::parse_pair(tn, ":");
    return lookup<IType>(cls, inst, create, nullok);
}

/// An existing instance: never creates, never returns null.
template <class IType>
std::shared_ptr<IType> find_tn(const std::string& tn)
{
    return lookup_tn<IType>(tn, false, false);
}

/// The named instance of a component type, made on first use, whatever its
/// interfaces: resolves make_<type>_factory through the loaded plugins. An
/// unknown type raises FactoryException naming it and the known types.
Interface::pointer create_component(const std::string& type, const std::string& name = "");

/// Every type name announced by the loaded plugins, over all interfaces.
std::set<std::string> known_types();

}  // namespace Factory
}  // namespace Tarvel

#define TARVEL_FACTORY(NAME, CONCRETE, ...)                                                       \
    [[maybe_unused]] static const std::size_t tarvel_hello_##NAME =                              \
        Tarvel::namedfactory_hello<CONCRETE, __VA_ARGS__>(#NAME);                                \
    extern "C" __attribute__((visibility("default"))) void* make_##NAME##_factory()              \
    {                                                                                             \
        return Tarvel::make_named_factory_factory<CONCRETE, __VA_ARGS__>(#NAME);                  \
    }

#endif
