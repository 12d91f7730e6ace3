// The plugin seen from the host: plugins loaded by name, the three components
// announced under their interfaces, factories served by exported entry points,
// and "type:name" lookups resolving the very instances the host made.
#include "CaptureStreams.h"
#include "Fixtures.h"
#include "LogCapture.h"
#include "TestHelpers.h"

#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/IDepoFramer.h"
#include "Tarvel/IFrameFilter.h"
#include "Tarvel/IPlaneImpactResponse.h"
#include "Tarvel/IRandom.h"
#include "Tarvel/ITerminal.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/PluginManager.h"
#include "Tarvel/SimpleDepoSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

using namespace Tarvel;
using tarvel_test::capture;
using tarvel_test::count_of;
using tarvel_test::LogCapture;

namespace {

using maker_t = void* (*)();

/// The factory behind an exported entry point, found by symbol among the loaded plugins.
INamedFactory* factory_by_symbol(const std::string& type_name)
{
    // One string serves both to find the plugin that exports the symbol and to fetch the symbol
    // from it: "KokkosEnv" gives "make_KokkosEnv_factory". An unknown type yields no plugin and so
    // a null return, which callers must check.
    const std::string symbol = "make_" + type_name + "_factory";
    Plugin* plugin = PluginManager::instance().find(symbol);
    if (!plugin) return nullptr;
    // The address arrives untyped, so the cast must match the exported signature: no arguments,
    // void* back. The static_cast that follows does not adjust the address, so it holds only for
    // an entry point that returned its factory as an INamedFactory*.
    auto maker = reinterpret_cast<maker_t>(plugin->raw(symbol));
    return maker ? static_cast<INamedFactory*>(maker()) : nullptr;
}

/// Address of the whole object, to compare pointers held through different interfaces.
template <class T>
const void* object_of(const std::shared_ptr<T>& p)
{
    // With several base classes, pointers to one object can differ in value by interface; casting
    // to void* yields the start of the most derived object. T must be polymorphic, and a null
    // pointer stays null.
    return dynamic_cast<const void*>(p.get());
}

// Gives each interface's registry the same plain function signature, so registries of different
// types fit in one map. The registry is read when the function is called, not when the map is
// built.
template <class I>
const std::set<std::string>& known_types_of()
{
    return NamedFactoryRegistry<I>::instance().known_types();
}

/// The message of the host exception fn raises, or a note that it raised none.
std::string factory_error(const std::function<void()>& fn)
{
    // Exceptions of other types pass through and fail the calling test. The fallback text matches
    // no expected message, so a lookup that succeeds shows up as a mismatch.
    try {
        fn();
    }
    catch (const FactoryException& e) {
        return message(e);
    }
    return "(no FactoryException)";
}

class PluginRegistry : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so each test finds the plugins loaded whether
    // run alone or in another order.
    static void SetUpTestSuite()
    {
        PluginManager::instance().add("TarvelGen");
        PluginManager::instance().add("TarvelDuvIdoriv");
    }
};

}  // namespace

TEST_F(PluginRegistry, ComponentsAreAnnouncedAndServedByTheirEntryPoints)
{
    // An interface missing from this map is not checked, even if a case below lists it.
    const std::map<std::string, const std::set<std::string>& (*)()> registries = {
        {"IDepoFramer", &known_types_of<IDepoFramer>},
        {"IConfigurable", &known_types_of<IConfigurable>},
        {"ITerminal", &known_types_of<ITerminal>},
        {"IFrameFilter", &known_types_of<IFrameFilter>},
    };
    struct Case {
        std::string type_name;
        std::set<std::string> interfaces;
    };
    const Case cases[] = {
        {"DuvIdorivDepoTransform", {"IDepoFramer", "IConfigurable"}},
        {"KokkosEnv", {"ITerminal"}},
        {"KokkosTestFrameFilter", {"IFrameFilter", "IConfigurable"}},
    };
    for (const Case& c : cases) {
        for (const auto& [iface, known] : registries) {
            // Both counts are 0 or 1, so equality tests absence as well as presence: KokkosEnv
            // must give 1 for ITerminal and 0 for the other three.
            EXPECT_EQ(known().count(c.type_name), c.interfaces.count(iface))
                << c.type_name << " in the registry of " << iface;
        }
        const std::string symbol = "make_" + c.type_name + "_factory";
        const Plugin* plugin = PluginManager::instance().find(symbol);
        ASSERT_NE(plugin, nullptr) << symbol;
        EXPECT_EQ(plugin->name(), "TarvelDuvIdoriv");
        INamedFactory* first = factory_by_symbol(c.type_name);
        ASSERT_NE(first, nullptr) << symbol;
        // Repeated calls must return the same factory, or instances made through one pointer would
        // be unknown to the other.
        EXPECT_EQ(factory_by_symbol(c.type_name), first) << "a second call of " << symbol;
    }
}

TEST_F(PluginRegistry, ConfigureResolvesTheInstancesTheHostMade)
{
    auto anode = Factory::lookup_tn<IAnodePlane>("AnodePlane:reg_anode");
    Configuration anode_cfg = tarvel_test::simple_anode_config(1, 10, 5.0);
    anode_cfg["ident"] = 7;
    anode_cfg["faces"][0]["sensitive"] = Configuration();  // insensitive: frames need no responses
    std::dynamic_pointer_cast<IConfigurable>(anode)->configure(anode_cfg);
    auto rng = Factory::lookup_tn<IRandom>("Random:reg_rng");
    std::vector<IPlaneImpactResponse::pointer> pirs;
    for (const char* name : {"PlaneImpactResponse:reg_u", "PlaneImpactResponse:reg_v"}) {
        pirs.push_back(Factory::lookup_tn<IPlaneImpactResponse>(name));
    }

    // The instance is made through the exported entry point, not through Factory; the comparisons
    // below then show that both routes reach the same instances.
    INamedFactory* factory = factory_by_symbol("DuvIdorivDepoTransform");
    ASSERT_NE(factory, nullptr);
    const Interface::pointer made = factory->create("reg_dt");
    auto framer = std::dynamic_pointer_cast<IDepoFramer>(made);
    auto configurable = std::dynamic_pointer_cast<IConfigurable>(made);
    ASSERT_TRUE(framer && configurable);
    // One name, one instance; the bare type name means the instance named "".
    EXPECT_EQ(object_of(Factory::lookup<IDepoFramer>("DuvIdorivDepoTransform", "reg_dt")),
              object_of(made));
    EXPECT_EQ(object_of(Factory::lookup_tn<IDepoFramer>("DuvIdorivDepoTransform")),
              object_of(static_cast<IFactory*>(factory)->create()));

    // The components named here were created above because configure resolves names without
    // creating them; a name not yet made would raise, as the last case of the next test shows.
    Configuration cfg;
    cfg["anode"] = "AnodePlane:reg_anode";
    cfg["fluctuate"] = true;
    cfg["rng"] = "Random:reg_rng";
    cfg["pirs"].append("PlaneImpactResponse:reg_u");
    cfg["pirs"].append("PlaneImpactResponse:reg_v");
    configurable->configure(cfg);

    // configure looks up with find_tn: these are the pointers it received.
    EXPECT_EQ(Factory::find_tn<IAnodePlane>("AnodePlane:reg_anode"), anode);
    EXPECT_EQ(Factory::find_tn<IRandom>("Random:reg_rng"), rng);
    EXPECT_EQ(Factory::find_tn<IPlaneImpactResponse>("PlaneImpactResponse:reg_u"), pirs[0]);
    EXPECT_EQ(Factory::find_tn<IPlaneImpactResponse>("PlaneImpactResponse:reg_v"), pirs[1]);

    // And the framer works on the host's anode: ident 7, configured above.
    LogCapture sim("sim");
    IFrame::pointer frame;
    // An empty depo set must still produce a frame, one without traces, rather than a null
    // pointer.
    ASSERT_TRUE((*framer)(std::make_shared<SimpleDepoSet>(0, IDepo::vector{}), frame));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->traces()->size(), 0u);
    EXPECT_EQ(count_of(sim.text(), "anode 7 face 0 is marked insensitive, skipping\n"), 1u) << sim.text();
}

TEST_F(PluginRegistry, LookupFailuresRaiseAndReportExactly)
{
    // The result is dropped, yet the instance must stay findable through its factory: the "wrong
    // interface" case needs the lookup to succeed and the cast to fail.
    Factory::lookup_tn<IRandom>("Random:reg_other");  // exists, but is no anode
    // Made before the loop so that its creation adds nothing to the captured log or streams.
    auto framer = Factory::lookup_tn<IConfigurable>("DuvIdorivDepoTransform:reg_fail");

    const std::string stderr_prefix = "Tarvel::NamedFactory: ";
    struct Case {
        std::string what;
        std::function<void()> lookup;
        std::string message;
        std::string logged;  // the "factory" logger's lines
        // Empty means that no line with the prefix above may appear; other output on stderr is
        // tolerated.
        std::string stderr_line;
    };
    // Shared by the direct lookup and the one made inside configure, so the framer must let the
    // exception through with its message unchanged.
    const std::string never = "NamedFactory: Failed to find instance \"never_made\" of class \"AnodePlane\"";
    // The type names are computed because their spelling depends on the compiler. They name the
    // pointer types, not the interfaces themselves.
    const std::string cast = "NamedFactory: Failed to cast instance: reg_other of class Random c++ type: " +
                             type_name<Interface::pointer>() + " to " + type_name<IAnodePlane::pointer>();
    // The cases fail at successive stages: no text to split, no factory for the class, no instance
    // of that name, and an instance lacking the interface. ":inst" splits into class "" and
    // instance "inst", so it fails at the factory stage.
    const Case cases[] = {
        {"empty type:name", [] { Factory::find_tn<IAnodePlane>(""); }, "Empty type:name string", "", ""},
        {"empty class name", [] { Factory::find_tn<IAnodePlane>(":inst"); },
         "No factory for class ",
         "no class name given for type \"" + type_name<IAnodePlane>() +
             "\"\nno factory for class \"\" (instance \"inst\")\n",
         "Tarvel::NamedFactory: no factory for class \"\", (instance \"inst\"\n"},
        {"unknown class", [] { Factory::find_tn<IAnodePlane>("NoSuchComponent:x"); },
         "No factory for class NoSuchComponent",
         "no plugin for \"NoSuchComponent\"\nno factory for class \"NoSuchComponent\" (instance \"x\")\n",
         "Tarvel::NamedFactory: no factory for class \"NoSuchComponent\", (instance \"x\"\n"},
        {"never-created instance", [] { Factory::find_tn<IAnodePlane>("AnodePlane:never_made"); },
         never, never + "\n", ""},
        {"wrong interface", [] { Factory::find_tn<IAnodePlane>("Random:reg_other"); },
         cast, cast + "\n", ""},
        {"never-created anode named in a configuration",
         [&] {
             Configuration cfg;
             cfg["anode"] = "AnodePlane:never_made";
             framer->configure(cfg);
         },
         never, never + "\n", ""},
    };
    for (const Case& c : cases) {
        // A fresh capture per case keeps earlier lines out of the exact comparison below.
        LogCapture factory_log("factory");
        std::string msg;
        // factory_error catches the exception inside the captured call, so capture returns
        // normally and the message leaves through msg.
        const auto streams = capture([&] { msg = factory_error(c.lookup); });
        EXPECT_EQ(msg, c.message) << c.what;
        EXPECT_EQ(factory_log.text(), c.logged) << c.what;
        if (c.stderr_line.empty()) {
            EXPECT_EQ(count_of(streams.err, stderr_prefix), 0u) << c.what << ": " << streams.err;
        }
        else {
            // Counting asks for the line exactly once amid whatever else stderr holds, whereas the
            // log text must match in full.
            EXPECT_EQ(count_of(streams.err, c.stderr_line), 1u) << c.what << ": " << streams.err;
        }
    }
}
