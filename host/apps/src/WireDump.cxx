// --dump-wires: the wire geometry file of a job's anodes.
#include "WireDump.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/OutputFile.h"
#include "Tarvel/PluginManager.h"
#include "Tarvel/WireGeometryWriter.h"

#include <filesystem>

namespace Tarvel::App {

void require_writable_file_name(const std::string& path)
{
    require_existing_folder_of(path);
    // A path that does not exist yet yields false here rather than an error, so a new file name
    // passes.
    if (std::filesystem::is_directory(path)) {
        TARVEL_THROW(IOError() << errmsg{"cannot open \"" + path + "\" for writing: it is a folder"});
    }
}

void dump_wires(const JobRunner& runner, const std::string& path)
{
    std::vector<IAnodePlane::pointer> anodes;
    // In the job's order, so that a set of anodes finds its members configured.
    for (const auto& comp : runner.resolved_components()) {
        const std::string type = comp["type"].asString(), name = comp["name"].asString();
        auto anode = Factory::lookup<IAnodePlane>(type, name, false, true);
        // A null lookup marks a component that is no anode; it is skipped before the configure
        // step, so it stays unconfigured.
        if (!anode) continue;
        const std::string tn = name.empty() ? type : type + ":" + name;
        try {
            // An anode without IConfigurable has nothing to configure and still joins the list.
            if (auto cfg = Factory::lookup<IConfigurable>(type, name, false, true)) cfg->configure(comp["data"]);
        }
        catch (Exception& err) {
            // The earlier message is carried inside the new one, for example "component
            // AnodePlane:a1: ...", and the bare throw below keeps the exception's own type.
            err << errmsg{"component " + tn + ": " + message(err)};
            throw;
        }
        anodes.push_back(std::move(anode));
    }
    if (anodes.empty()) {
        TARVEL_THROW(ValueError() << errmsg{"--dump-wires: the job has no anode (IAnodePlane component)"});
    }
    Plugin* plugin = PluginManager::instance().find(wire_geometry_writer_symbol);
    if (!plugin) {
        TARVEL_THROW(ValueError() << errmsg{"--dump-wires: no loaded plugin writes wire files (TarvelGen does)"});
    }
    // The cast is unchecked: the exported function's signature must match WireGeometryWriter
    // exactly, or the call below is undefined behaviour.
    auto write = reinterpret_cast<WireGeometryWriter>(plugin->raw(wire_geometry_writer_symbol));
    write(path, anodes);
}

}  // namespace Tarvel::App
