// TrackDepos: depo placement, Box-model charge, events and bad settings.
#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/TrackDepos.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Tarvel;

namespace {

/// Box-model electrons of one step, worked in MeV and cm: dE/dx in MeV/cm.
double box_electrons(double dedx_mev_cm, double step_cm, double efield_kv_cm = 0.5)
{
    // At 2.1 MeV/cm and 0.5 kV/cm, xi = 0.212 / 0.698 * 2.1, about 0.638. A weaker field or denser
    // ionisation raises it.
    const double xi = 0.212 / (1.396 * efield_kv_cm) * dedx_mev_cm;
    // The energy of the step divided by 23.6 eV per electron is scaled by the surviving fraction
    // ln(0.930 + xi) / xi. For 0.1 cm at 2.1 MeV/cm this is 8898 * 0.705, about 6274 electrons.
    return dedx_mev_cm * step_cm * std::log(0.930 + xi) / xi / 23.6e-6;
}

// Errors from configure() pass through to the caller, which the tests of bad settings rely on.
std::shared_ptr<TrackDepos> make(const std::string& json)
{
    auto src = std::make_shared<TrackDepos>();
    src->configure(parse_json(json));
    return src;
}

TEST(TrackDepos, StepChargeFollowsTheBoxModel)
{
    const auto src = make(R"({"tracks": [{"start": [0, 0, 0], "end": [10, 0, 0]}], "time": 5})");
    const auto& depos = src->depos();
    ASSERT_EQ(depos.size(), 10u);
    // 2.1 MeV/cm at 0.5 kV/cm: about 70.5 % of the electrons escape recombination.
    EXPECT_NEAR(-depos[0]->charge() / (0.21 / 23.6e-6), 0.70504, 1e-5);
    for (std::size_t i = 0; i < depos.size(); ++i) {
        // Settings are in mm while the helper takes cm, so the default 1 mm step is 0.1 here. Depo
        // charge is negative, as electrons are counted.
        EXPECT_NEAR(depos[i]->charge(), -box_electrons(2.1, 0.1), 1e-9);
        EXPECT_DOUBLE_EQ(depos[i]->pos().x(), i + 0.5);
        EXPECT_EQ(depos[i]->time(), 5);
        EXPECT_DOUBLE_EQ(depos[i]->energy(), 0.21);
    }
}

TEST(TrackDepos, TotalChargeOfEveryTrackForm)
{
    // The settings give dedx in MeV/mm, so 0.5 becomes 5.0 MeV/cm. The direction counts without
    // its magnitude: [0, 0, -2] with length 2.5 is a 2.5 mm track, cut into three steps of 0.833
    // mm.
    const struct {
        const char* track;
        double length_cm;
        std::size_t ndepos;
        double dedx_mev_cm;
    } cases[] = {
        // A length that is not a whole number of steps is cut into equal shorter steps.
        {R"({"start": [0, 0, 0], "end": [0, 3, 4]})", 0.5, 5, 2.1},
        {R"({"start": [1, 1, 1], "direction": [0, 0, -2], "length": 2.5})", 0.25, 3, 2.1},
        {R"({"start": [0, 0, 0], "end": [0.4, 0, 0]})", 0.04, 1, 2.1},
        {R"({"start": [0, 0, 0], "end": [10, 0, 0], "dedx": 0.5})", 1.0, 10, 5.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.track);
        const auto src = make(std::string(R"({"tracks": [)") + c.track + "]}");
        const auto& depos = src->depos();
        ASSERT_EQ(depos.size(), c.ndepos);
        double total = 0;
        for (const auto& d : depos) total += d->charge();
        // Charge is proportional to step length at a fixed dE/dx, so the total depends on the
        // track's length and not on how it is cut.
        EXPECT_NEAR(total / -box_electrons(c.dedx_mev_cm, c.length_cm), 1.0, 1e-12);
        // Depos stay on the segment, centred in equal steps.
        const double step = c.length_cm * 10 / c.ndepos;
        const Point last = depos.back()->pos(), first = depos.front()->pos();
        // The outer depos sit half a step inside the ends, which leaves ndepos - 1 steps between
        // them: for 2.5 mm in three steps, 2 * 0.833 = 1.667 mm.
        EXPECT_NEAR((last - first).magnitude(), step * (c.ndepos - 1), 1e-12);
    }
}

TEST(TrackDepos, RecombinationSettingsChangeTheCharge)
{
    const auto src = make(R"({"tracks": [{"start": [0, 0, 0], "end": [1, 0, 0]}],
                              "recombination": {"efield": 0.25}})");
    // Half the default field doubles xi to about 1.276, and the surviving fraction drops from 70.5
    // % to about 62 %.
    EXPECT_NEAR(src->depos()[0]->charge(), -box_electrons(2.1, 0.1, 0.25), 1e-9);
}

TEST(TrackDepos, SameDeposEveryEventThenEndOfStream)
{
    const auto src = make(R"({"tracks": [{"start": [0, 0, 0], "end": [2, 0, 0]}], "nevents": 3})");
    IDepoSet::pointer out;
    for (int event = 0; event < 3; ++event) {
        ASSERT_TRUE((*src)(out));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->ident(), event);
        EXPECT_EQ(*out->depos(), src->depos());
    }
    // The stream ends in two stages: one successful call that hands out a null set as the end
    // marker, then calls that return false. A caller must therefore test the pointer as well as
    // the result.
    EXPECT_TRUE((*src)(out));
    EXPECT_FALSE(out);
    EXPECT_FALSE((*src)(out));
}

TEST(TrackDepos, BadSettingsAreValueErrors)
{
    // A dedx of 0.01 is 0.1 MeV/cm, giving xi of about 0.030; 0.930 + xi is then below 1 and its
    // logarithm negative. The 1e6 mm track in steps of 1e-3 mm would need 1e9 depos.
    const char* cases[] = {
        R"({"tracks": [{"end": [1, 0, 0]}]})",
        R"({"tracks": [{"start": [0, 0, 0], "end": [1, 0, 0], "length": 1}]})",
        R"({"tracks": [{"start": [0, 0, 0], "direction": [0, 0, 0], "length": 1}]})",
        R"({"tracks": [{"start": [0, 0, 0], "direction": [1, 0, 0]}]})",
        R"({"tracks": [{"start": [0, 0], "end": [1, 0, 0]}]})",
        R"({"tracks": [{"start": [0, 0, 0], "end": [0, 0, 0]}]})",
        R"({"tracks": [{"start": [0, 0, 0], "end": [1, 0, 0]}], "step": 0})",
        R"({"tracks": [{"start": [0, 0, 0], "end": [1, 0, 0]}], "dedx": -1})",
        // So little ionisation density that the Box formula leaves no charge.
        R"({"tracks": [{"start": [0, 0, 0], "end": [1, 0, 0]}], "dedx": 0.01})",
        // Steps so long that each depo's charge is beyond the depo bound.
        R"({"tracks": [{"start": [0, 0, 0], "end": [1e30, 0, 0]}], "step": 1e30})",
        R"({"tracks": [{"start": [0, 0, 0], "end": [1e6, 0, 0]}], "step": 1e-3})",
        R"({"nevents": -1})",
        R"({"tracks": {}})",
    };
    for (const char* c : cases) {
        EXPECT_THROW(make(c), ValueError) << c;
    }
}

TEST(TrackDepos, UnknownTrackKeyIsNamedWithItsTrack)
{
    // The index in the message counts from 0, so tracks[1] is the second track. Keys are
    // case-sensitive: "dEdx" is refused, with "dedx" as the suggestion.
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"tracks": [{"start": [0, 0, 0], "end": [1, 0, 0]}, {"start": [0, 0, 0], "ned": [1, 0, 0]}]})",
         "unknown key \"ned\" in tracks[1], did you mean \"end\"?"},
        {R"({"tracks": [{"start": [0, 0, 0], "end": [1, 0, 0], "dEdx": 0.3}]})",
         "unknown key \"dEdx\" in tracks[0], did you mean \"dedx\"?"},
    };
    for (const auto& c : cases) {
        try {
            make(c.json);
            // This line is reached only if make() did not throw. Without it, settings that were
            // wrongly accepted would pass unnoticed.
            ADD_FAILURE() << "accepted " << c.json;
        }
        catch (const ValueError& e) {
            EXPECT_EQ(message(e), c.message);
        }
    }
}

}  // namespace
