// The checks every component's configuration goes through: unknown keys with
// the nearest known one, numbers far outside their plausible range, and
// settings that components must agree on.
#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/Units.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Tarvel;

namespace {

// The message of the ValueError fn raises, or "" when it raises none.
std::string error_of(const std::function<void()>& fn)
{
    try {
        // Only ValueError is turned into text. Any other exception passes through and fails the
        // calling test.
        fn();
    }
    catch (const ValueError& e) {
        return message(e);
    }
    return "";
}

// A candidate is accepted only when the slips are few for the word's length; otherwise the result
// is empty, so that no far-fetched name is suggested.
TEST(ConfigChecks, NearestNameIsALikelyMisspelling)
{
    const std::vector<std::string> keys{"ident", "angle", "pitch", "nwires", "x", "channel_start"};
    // The order of candidates matters: "tick" is one letter from both "tack" and "tuck", and the
    // first wins. "speed" would need six more letters to become "drift_speed", so it gets no
    // suggestion, and neither does a word with an empty candidate list.
    const struct {
        const char* word;
        std::vector<std::string> candidates;
        const char* nearest;
    } cases[] = {
        {"nwire", keys, "nwires"},                             // a letter missing
        {"ptich", keys, "pitch"},                              // two letters swapped
        {"Angle", keys, "angle"},                              // case
        {"dl", {"DL", "DT", "lifetime"}, "DL"},                // case only, in a short key
        {"chanel_strat", keys, "channel_start"},               // two slips in a long key
        {"nwiresss", keys, "nwires"},                          // two slips in eight letters
        {"nwi", keys, ""},                                     // three slips in three letters
        {"wirecount", keys, ""},
        {"speed", {"drift_speed"}, ""},                        // a part is not a slip
        {"zz", keys, ""},
        {"sim", {}, ""},
        {"tick", {"tack", "tuck"}, "tack"},                    // ties go to the first
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearest_name(c.word, c.candidates), c.nearest) << c.word;
    }
}

// The message has three endings: a suggestion if a known key is near, the list of known keys if
// none is, and a remark of its own if the list is empty. An empty path drops the "in ..." part.
TEST(ConfigChecks, UnknownKeyNamesItsPathAndTheNearestKnownKey)
{
    const std::vector<std::string> plane{"ident", "angle", "pitch", "nwires", "x", "channel_start"};
    // The second case holds the right key beside the misspelt one: the presence of "nwires" does
    // not excuse "nwire".
    const struct {
        const char* json;
        std::vector<std::string> known;
        const char* path;
        const char* message;  // "" when the object passes
    } cases[] = {
        {R"({"nwires": 4, "x": 1})", plane, "faces[0].planes[1]", ""},
        {R"({"nwire": 4, "nwires": 4})", plane, "faces[0].planes[1]",
         "unknown key \"nwire\" in faces[0].planes[1], did you mean \"nwires\"?"},
        {R"({"lifetme": 3})", {"lifetime", "DL"}, "", "unknown key \"lifetme\", did you mean \"lifetime\"?"},
        {R"({"colour": 1})", {"ident", "x"}, "tracks[2]",
         "unknown key \"colour\" in tracks[2] (known keys: ident, x)"},
        {R"({"a": 1})", {}, "", "unknown key \"a\" (it takes no keys)"},
        {R"([1, 2])", {}, "", ""},  // not an object: its type is the reader's to check
    };
    for (const auto& c : cases) {
        // The whole message is compared, not a part of it, so any change of wording has to be made
        // in the table as well.
        EXPECT_EQ(error_of([&] { require_known_keys(parse_json(c.json), c.known, c.path); }), c.message)
            << c.json;
    }
}

// Here the known keys are taken from a component's default configuration, and nested objects are
// checked against the default of the same name.
TEST(ConfigChecks, KeysOfDefaultsAreCheckedLevelByLevel)
{
    // The kinds of default matter: "recombination" has keys and is checked inside, "metadata" and
    // "tracks" are empty and accept any content, and the null "anode" accepts a string, since only
    // key names are checked.
    const Configuration defaults = parse_json(R"({"dedx": 0.21, "tracks": [],
        "recombination": {"A": 0.93, "B": 0.212}, "metadata": {}, "anode": null})");
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"dedx": 1, "recombination": {"B": 0.2}, "anode": "AnodePlane:a"})", ""},
        {R"({"dedxx": 1})", "unknown key \"dedxx\", did you mean \"dedx\"?"},
        {R"({"recombination": {"a": 1}})", "unknown key \"a\" in recombination, did you mean \"A\"?"},
        // An object default without keys, and an array default, take anything.
        {R"({"metadata": {"job": {"any": 1}}, "tracks": [{"colour": 1}]})", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { require_keys_of(parse_json(c.json), defaults); }), c.message) << c.json;
    }
}

// A number without a unit is read in the internal units, where 1 ms is 1e6, 1 us is 1000 and 1 mm
// is 1. So a bare lifetime of 3 means 3e-06 ms, and the message suggests the unit in which 3 would
// be plausible.
TEST(ConfigChecks, ImplausibleNumbersNameTheUnitMostLikelyMeant)
{
    using namespace units;
    // Paths in the messages show that nested objects and arrays are searched too. Of the biases
    // only -665 is reported: 0 is in range, and 820e-6 is 820 V. The "dedx" of 2.1 is 21 MeV/cm,
    // right at the upper limit, and is expected to be refused. For 1e30 no reading as a plain
    // number of us is plausible, so the value is converted to 1e+27 us instead.
    const struct {
        const char* what;
        Configuration cfg;
        std::vector<std::string> messages;
    } cases[] = {
        {"lifetime in ms", parse_json(R"({"lifetime": 3})"),
         {"\"lifetime\" is 3, that is 3e-06 ms, outside the plausible 0.001 to 100000 ms: "
          "if 3 ms was meant, write 3 * units.ms"}},
        {"drift speed in mm/us", parse_json(R"({"drift_speed": 1.6})"),
         {"\"drift_speed\" is 1.6, that is 1600 mm/us, outside the plausible 0.01 to 100 mm/us: "
          "if 1.6 mm/us was meant, write 1.6 * units.mm / units.us"}},
        {"gain in mV/fC", parse_json(R"({"gain": 14})"),
         {"\"gain\" is 14, that is 8.73811e+13 mV/fC, outside the plausible 0.01 to 10000 mV/fC: "
          "if 14 mV/fC was meant, write 14 * units.mV / units.fC"}},
        // Ten times a minimum-ionising particle's 2.1 MeV/cm is already too much.
        {"dedx of ten MIPs", parse_json(R"({"tracks": [{"dedx": 0.21}, {"dedx": 2.1}]})"),
         {"\"tracks[1].dedx\" is 2.1, that is 21 MeV/cm, outside the plausible 0.021 to 21 MeV/cm: "
          "if 2.1 MeV/cm was meant, write 2.1 * units.MeV / units.cm"}},
        {"plane angle in degrees",
         parse_json(R"({"faces": [{"planes": [{"angle": 0.62}, {"angle": 35.7}]}]})"),
         {"\"faces[0].planes[1].angle\" is 35.7, that is 2045.46 degree, outside the plausible -360 to 360 "
          "degree: if 35.7 degree was meant, write 35.7 * units.degree"}},
        {"biases in volts, zero among them", parse_json(R"({"biases": [-665, 0, 820e-6]})"),
         {"\"biases[0]\" is -665, that is -6.65e+08 V, outside the plausible -100000 to 100000 V: "
          "if -665 V was meant, write -665 * units.volt"}},
        {"nothing plausible to suggest", parse_json(R"({"tick": 1e30})"),
         {"\"tick\" is 1e+30, that is 1e+27 us, outside the plausible 0.01 to 1000 us: "
          "write it with its unit, as in 1e+27 * units.us"}},
        {"values written with their units",
         [] {
             // Built in code because JSON text cannot hold unit expressions; the lambda is called
             // on the spot to give the table entry its value.
             Configuration c;
             // Stored as 1e7, which reads back as 10 ms, within 0.001 to 100000 ms.
             c["lifetime"] = 10 * ms;
             c["drift_speed"] = 1.6 * mm / us;
             c["DL"] = 4 * cm2 / s;
             c["tick"] = 0.5 * us;
             c["readout_time"] = 5 * ms;
             c["shaping"] = 2 * us;
             c["gain"] = 14 * mV / fC;
             c["drift_field"] = 500 * V / cm;
             c["pitch"] = 4.7 * mm;
             c["dedx"] = 6 * MeV / cm;
             // A bare number passes here because angles are in radians: -1 is about -57.3 degrees,
             // inside the allowed -360 to 360.
             c["angle"] = -1.0;
             return c;
         }(),
         {}},
        {"not numbers, or unknown keys", parse_json(R"({"tick": "0.5", "gain": true, "lifetimes": 3})"), {}},
    };
    for (const auto& c : cases) {
        // Comparing whole vectors also checks the number and order of the messages. An empty list
        // means no complaint, as for the string, the boolean and the unknown key of the last case.
        EXPECT_EQ(implausible_values(c.cfg), c.messages) << c.what;
    }
}

// Components are compared by the relative difference of a shared setting: a factor of 1 + 1e-7 is
// inside the tolerance of 1e-6, while 0.00161 against 0.0016 is off by about 0.6 percent.
TEST(ConfigChecks, SharedSettingsAgreeWithinTheTolerance)
{
    const double v = 1.6 * units::mm / units::us;
    auto with_speed = [](double speed) {
        Configuration c;
        c["drift_speed"] = speed;
        return c;
    };
    // A component without the key, with a null configuration or with text in place of the number
    // takes no part in the comparison. When values differ, the message names the two that
    // disagree: Drifter and Other, not Sim, which has Drifter's value.
    const struct {
        const char* what;
        std::vector<NamedConfiguration> components;
        const char* message;
    } cases[] = {
        {"equal", {{"Drifter", with_speed(v)}, {"Sim", with_speed(v)}}, ""},
        {"within the tolerance", {{"Drifter", with_speed(v)}, {"Sim", with_speed(v * (1 + 1e-7))}}, ""},
        {"others have none",
         {{"Drifter", with_speed(v)}, {"Anode", parse_json(R"({"ident": 0})")}, {"Env", Configuration()},
          {"Odd", parse_json(R"({"drift_speed": "fast"})")}},
         ""},
        {"beyond the tolerance",
         {{"Drifter", with_speed(v)}, {"Sim", with_speed(v)}, {"Other", with_speed(0.00161)}},
         "\"drift_speed\" must be the same in every component that has it (relative tolerance 1e-06), but "
         "Drifter gives 0.0016 (1.6 mm/us) and Other gives 0.00161 (1.61 mm/us)"},
        {"a default left in one",
         {{"Drifter", with_speed(v)}, {"DuvIdorivDepoTransform", with_speed(1 * units::mm / units::us)}},
         "\"drift_speed\" must be the same in every component that has it (relative tolerance 1e-06), but "
         "Drifter gives 0.0016 (1.6 mm/us) and DuvIdorivDepoTransform gives 0.001 (1 mm/us)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { require_shared_settings_agree(c.components); }), c.message) << c.what;
    }
}

}  // namespace
