// AnodeSet: the faces and channels of its anodes, and the sets it refuses.
#include "Fixtures.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/AnodeSet.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/PluginManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace Tarvel;

namespace {

/// An anode of the factory, one face of 20-wire planes whose channels start at first_channel.
void make_anode(const std::string& name, int ident, int first_channel)
{
    // Done on every call, so either test also works when run alone.
    PluginManager::instance().add("TarvelGen");
    Configuration cfg = tarvel_test::simple_anode_config(1, 20, 5.0);
    cfg["ident"] = ident;
    // Three planes of 20 wires take 60 channels in a row: a start of 500 gives 500 to 559.
    cfg["faces"][0]["planes"][0]["channel_start"] = first_channel;
    Factory::lookup<IConfigurable>("AnodePlane", name)->configure(cfg);
}

Configuration set_of(std::initializer_list<const char*> tns)
{
    Configuration cfg;
    cfg["ident"] = 7;
    // An explicit empty array, so that a set of no anodes is written as [] and not as null.
    cfg["anodes"] = Configuration(Json::arrayValue);
    for (const char* tn : tns) cfg["anodes"].append(tn);
    return cfg;
}

TEST(AnodeSet, FacesInOrderAndChannelsTogether)
{
    // The anode with the higher channels is listed first, so that the two orders can be told
    // apart: faces follow the configuration, channels are ascending.
    make_anode("set_b", 1, 500);
    make_anode("set_a", 0, 0);
    AnodeSet set;
    set.configure(set_of({"AnodePlane:set_b", "AnodePlane:set_a"}));
    EXPECT_EQ(set.ident(), 7);
    const auto b = Factory::find_tn<IAnodePlane>("AnodePlane:set_b");
    const auto a = Factory::find_tn<IAnodePlane>("AnodePlane:set_a");
    ASSERT_EQ(set.nfaces(), 2);
    // Pointers are compared: the set hands out the anodes' own faces, not copies.
    EXPECT_EQ(set.faces()[0], b->faces()[0]);
    EXPECT_EQ(set.faces()[1], a->faces()[0]);
    std::vector<int> all = a->channels();
    const std::vector<int> of_b = b->channels();
    all.insert(all.end(), of_b.begin(), of_b.end());
    EXPECT_EQ(set.channels(), all);
    EXPECT_EQ(set.default_configuration()["anodes"], set_of({"AnodePlane:set_b", "AnodePlane:set_a"})["anodes"]);
}

TEST(AnodeSet, RefusesWhatIsNoSetOfAnodes)
{
    make_anode("bad_a", 0, 0);
    make_anode("bad_overlap", 1, 50);  // its channels 50 ... 109 meet bad_a's 0 ... 59
    // Created but never configured, so it is found as an anode and is refused for having no faces.
    Factory::lookup<IConfigurable>("AnodePlane", "bad_unconfigured");
    const struct {
        Configuration cfg;
        const char* message;
    } cases[] = {
        {set_of({}), "AnodeSet 7: \"anodes\" must be a non-empty array of \"type:name\" strings, got []"},
        {set_of({"AnodePlane:bad_a", "AnodePlane:bad_overlap"}),
         "AnodeSet 7: anodes AnodePlane:bad_a and AnodePlane:bad_overlap both read channel 50"},
        {set_of({"AnodePlane:bad_a", "AnodePlane:bad_a"}), "AnodeSet 7: \"anodes\" names AnodePlane:bad_a twice"},
        {set_of({"AnodePlane:nowhere"}), "AnodeSet 7: \"anodes\" entry AnodePlane:nowhere is no anode (IAnodePlane) of the job"},
        {set_of({"Random:bad_rng"}), "AnodeSet 7: \"anodes\" entry Random:bad_rng is no anode (IAnodePlane) of the job"},
        {set_of({"AnodePlane:bad_unconfigured"}),
         "AnodeSet 7: anode AnodePlane:bad_unconfigured has no faces: list it before the set"},
    };
    // This component must exist, so that its entry fails for being of the wrong kind and not for
    // being absent. The table above holds only its name, so creating it here is early enough.
    Factory::lookup<IConfigurable>("Random", "bad_rng");
    AnodeSet set;
    // A valid configuration first, giving the set 60 channels to lose. The same set then goes
    // through all the cases, and its size is checked after each refusal.
    set.configure(set_of({"AnodePlane:bad_a"}));
    for (const auto& c : cases) {
        try {
            set.configure(c.cfg);
            ADD_FAILURE() << "accepted " << to_json(c.cfg, false);
        }
        catch (const ValueError& e) {
            EXPECT_EQ(message(e), c.message);
        }
        EXPECT_EQ(set.channels().size(), 60u) << "a failed configure keeps the set";
    }
}

}  // namespace
