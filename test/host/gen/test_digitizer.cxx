// Digitizer: millivolts to ADC counts, sample by sample, and the frame it makes.
#include "Tarvel/Gen/Digitizer.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/PluginManager.h"
#include "Tarvel/SimpleFrame.h"
#include "Tarvel/SimpleTrace.h"

#include "Fixtures.h"
#include "WithThreads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Tarvel;

namespace {

constexpr double tick = 500;  // ns
// The tests turn planes into channels and back with this number: plane * nwires + 1 is the second
// wire of a plane, and channel / nwires gives the plane again, as in 9 / 4 = 2 for w. The anode is
// built with the same number, so the two stay in step.
constexpr int nwires = 4;     // per plane: channels 0-3 u, 4-7 v, 8-11 w

// The Digitizers find their anode by the name "adc-test", so the name configured in SetUpTestSuite
// and the one in the JSON texts below must agree.
class DigitizerTest : public ::testing::Test {
protected:
    // GoogleTest runs this once, before the first test of the suite, so the anode is already
    // configured when a Digitizer is given its name.
    static void SetUpTestSuite()
    {
        PluginManager::instance().add("TarvelGen");
        Factory::lookup<IConfigurable>("AnodePlane", "adc-test")->configure(tarvel_test::simple_anode_config(1, nwires, 5.0));
    }

    // The extra text is pasted in just before the closing brace, so it must be empty or start with
    // a comma, as in , "bits": 8.
    static std::shared_ptr<Digitizer> make(const std::string& extra = "")
    {
        auto adc = std::make_shared<Digitizer>();
        adc->configure(parse_json(R"({"anode": "AnodePlane:adc-test")" + extra + "}"));
        return adc;
    }

    // Ident 6 and time 2000 are fixed here, and the frame test looks for both on the output.
    static IFrame::pointer run(Digitizer& adc, ITrace::vector traces, IFrame::ChannelMaskMap masks = {})
    {
        IFrame::pointer out;
        EXPECT_TRUE(adc(std::make_shared<SimpleFrame>(6, 2000.0, std::move(traces), tick, std::move(masks)), out));
        return out;
    }
};

TEST_F(DigitizerTest, MillivoltsToCounts)
{
    // Gain 2 ADC/mV (exact in binary), baselines 900, 900, 400.
    const struct {
        const char* what;
        // The top count is 2^bits - 1, so 4095 or 255. The expected count comes from adding the
        // baseline, rounding, then clipping, in that order: -0.25 mV gives 900 - 0.5 = 899.5,
        // which rounds to 900, while rounding the signal first would give -1 and so 899. At the
        // top, 1597.75 mV gives 4095.5, rounded to 4096 and clipped to 4095.
        int bits, plane;
        float mV;
        float adc;
    } cases[] = {
        {"baseline, induction", 12, 0, 0.0f, 900},
        {"baseline, second induction plane", 12, 1, 0.0f, 900},
        {"baseline, collection", 12, 2, 0.0f, 400},
        {"gain", 12, 2, 100.0f, 600},
        {"negative signal", 12, 1, -100.0f, 700},
        {"below half a count rounds down", 12, 2, 0.2f, 400},
        {"above half a count rounds up", 12, 2, 0.3f, 401},
        {"half a count rounds away from zero", 12, 0, 0.25f, 901},
        {"half a count below the baseline rounds away from zero", 12, 0, -0.25f, 900},
        {"a count and a half below", 12, 2, -0.75f, 399},
        {"the top count", 12, 0, 1597.5f, 4095},
        {"half a count above the top rounds into the clip", 12, 0, 1597.75f, 4095},
        {"far above: clipped", 12, 2, 5000.0f, 4095},
        {"down to zero", 12, 2, -200.0f, 0},
        {"half a count below zero: -1 clipped to 0", 12, 2, -200.25f, 0},
        {"far below: clipped", 12, 0, -5000.0f, 0},
        {"8 bits: the top count", 8, 2, 27.5f, 255},
        {"8 bits: clipped at 255", 8, 2, 28.0f, 255},
        {"8 bits: below the top", 8, 2, 27.0f, 254},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A baseline must itself be a valid count, or configure throws: 900 does not fit the 8 bit
        // range [0, 255], so those cases use 200. Then 27.5 mV gives 200 + 55 = 255, exactly the
        // top.
        const std::string baselines = c.bits == 8 ? "[200, 200, 200]" : "[900, 900, 400]";
        auto adc = make(R"(, "adc_per_mv": 2, "bits": )" + std::to_string(c.bits) + R"(, "baselines": )" + baselines);
        const int channel = c.plane * nwires + 1;
        // The sample is put at tick 2 although the output trace starts at tick 0, so it is found
        // at index 2 below. This also shows that tbin is honoured.
        const auto out = run(*adc, {std::make_shared<SimpleTrace>(channel, 2, ITrace::ChargeSequence{c.mV})});
        for (const auto& tr : *out->traces()) {
            if (tr->channel() == channel) {
                EXPECT_EQ(tr->charge().at(2), c.adc) << c.mV << " mV";
            }
        }
    }
}

// Every channel of the anode gets a trace from tick 0, its plane's baseline
// where there is no signal, whole counts everywhere; the frame keeps its
// ident, time, tick and masks and is marked as counts. The rows are converted
// in parallel: so at any thread count.
TEST_F(DigitizerTest, FrameIsDenseCountsMarkedAsDigitized)
{
    // Neither the gain nor the v baseline is a whole number, so rounding shows even without
    // signal: a quiet v channel has 950.5 and must read 951.
    auto adc = make(R"(, "adc_per_mv": 1.7, "baselines": [1000, 950.5, 300])");
    const IFrame::ChannelMaskMap masks{{"bad", {{3, {{1, 2}}}}}};
    for (const int threads : {1, 2, 4}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        const auto out = tarvel_test::with_threads(threads, [&] {
            // The two traces differ in start and length. The one on channel 5 covers ticks 3 to 5
            // and so sets the length of all rows to 3 + 3 = 6, including channel 9, which has one
            // sample, and the channels with no trace.
            return run(*adc,
                       {std::make_shared<SimpleTrace>(5, 3, ITrace::ChargeSequence{1.1f, -7.3f, 12.0f}),
                        std::make_shared<SimpleTrace>(9, 0, ITrace::ChargeSequence{0.4f})},
                       masks);
        });
        EXPECT_EQ(out->ident(), 6);
        EXPECT_EQ(out->time(), 2000.0);
        EXPECT_EQ(out->tick(), tick);
        EXPECT_TRUE(is_digitized(*out));
        auto all = out->masks();
        EXPECT_EQ(all.at("bad"), masks.at("bad"));
        const auto marked = all.at(Digitizer::digitized_mask);

        const double baselines[] = {1000, 950.5, 300};
        ASSERT_EQ(out->traces()->size(), std::size_t(3 * nwires));
        for (std::size_t row = 0; row < out->traces()->size(); ++row) {
            const auto& tr = out->traces()->at(row);
            SCOPED_TRACE(::testing::Message() << "channel " << tr->channel());
            // The anode's channels run from 0 to 11 without gaps, so the row number is also the
            // channel number.
            EXPECT_EQ(tr->channel(), int(row)) << "in channel order";
            EXPECT_EQ(tr->tbin(), 0);
            ASSERT_EQ(tr->charge().size(), 6u) << "up to the last sample of the frame";
            const auto range = marked.at(tr->channel());
            // One range covers the whole row. Its end is one past the last tick, so six samples
            // give {0, 6}.
            EXPECT_EQ(range, (std::vector<std::pair<int, int>>{{0, 6}}));
            const double baseline = baselines[tr->channel() / nwires];
            // The frame carries the baseline as configured, not rounded to a count: 950.5 for the
            // v channels, although their quiet samples read 951.
            EXPECT_EQ(out->baselines()->at(tr->channel()), float(baseline));
            for (std::size_t t = 0; t < tr->charge().size(); ++t) {
                const float value = tr->charge()[t];
                EXPECT_EQ(value, std::round(value)) << "tick " << t;
                double mV = 0;
                // The input signal is rebuilt here from channel and tick, with 0 mV wherever no
                // trace had a sample. On channel 5, index t - 3 undoes the start tick.
                if (tr->channel() == 5 && t >= 3) mV = std::vector<double>{1.1, -7.3, 12.0}[t - 3];
                if (tr->channel() == 9 && t == 0) mV = 0.4;
                // Rounding moves a value by at most half a count, and none of these reaches a
                // clip. The bound is inclusive, which the quiet v samples need: 951 - 950.5 is
                // exactly 0.5. At tick 4 of channel 5, 950.5 - 12.41 = 938.09 must read 938.
                EXPECT_NEAR(value, baseline + 1.7 * mV, 0.5) << "tick " << t;
            }
        }
    }
}

TEST_F(DigitizerTest, BadSettingsAndFramesAreRefused)
{
    const struct {
        const char* config;
        // Matched as a substring, so an entry may leave out the start of the text, as the last one
        // does. That entry and the one before it multiply 12 channels by a tick count that fits an
        // int while the product does not: 12 x 2147483647 is about 2.58e10.
        const char* message;
    } cases[] = {
        {R"({})", "Digitizer: \"anode\" (type:name of the anode) is required"},
        {R"({"anode": "AnodePlane:adc-test", "bits": 16})",
         "Digitizer: \"bits\" must be from 1 to 15 (the counts must fit an int16), got 16"},
        {R"({"anode": "AnodePlane:adc-test", "bits": 9})",
         "Digitizer: \"baselines\"[0] is 900, outside the 9 bits range [0, 511]"},
        {R"({"anode": "AnodePlane:adc-test", "baselines": [900, -1, 400]})",
         "Digitizer: \"baselines\"[1] is -1, outside the 12 bits range [0, 4095]"},
        {R"({"anode": "AnodePlane:adc-test", "baselines": [900, 400]})",
         "Digitizer: \"baselines\" has 2 values, but the anode has 3 planes in a face"},
        {R"({"anode": "AnodePlane:adc-test", "baselines": 900})",
         "Digitizer: \"baselines\" must be an array of one number per plane, got 900"},
        {R"({"anode": "AnodePlane:adc-test", "adc_per_mv": 0})", "Digitizer: \"adc_per_mv\" must be positive, got 0"},
        {R"({"anode": "AnodePlane:adc-test", "nticks": -1})", "Digitizer: \"nticks\" must not be negative, got -1"},
        {R"({"anode": "AnodePlane:adc-test", "nticks": 1000000000})",
         "Digitizer: a dense frame of 12 (channels of anode 'AnodePlane:adc-test') x 1000000000 (\"nticks\") = "
         "1.2e+10 samples is more than the limit of 2147483648 (2^31) samples an array may hold"},
        {R"({"anode": "AnodePlane:adc-test", "nticks": 2147483647})",
         "x 2147483647 (\"nticks\") = 2.57698e+10 samples is more than the limit"},
    };
    for (const auto& c : cases) {
        // Built directly rather than with make(), which always supplies an anode and so could not
        // produce the empty configuration of the first case.
        Digitizer adc;
        try {
            adc.configure(parse_json(c.config));
            ADD_FAILURE() << c.config << " was accepted";
        }
        catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }

    // One Digitizer takes both frames, so the second is judged after the first has already made
    // the call throw.
    auto adc = make();
    const struct {
        const char* what;
        ITrace::vector traces;
        // For the frame digitised twice, the mask's name is enough: it lists no channels and the
        // frame has no traces, yet the frame must be refused.
        IFrame::ChannelMaskMap masks;
        const char* message;
    } frames[] = {
        {"not finite", {std::make_shared<SimpleTrace>(2, 4, ITrace::ChargeSequence{std::numeric_limits<float>::quiet_NaN()})},
         {}, "Digitizer: frame 6, channel 2, tick 4: sample is nan"},
        {"digitised twice", {}, {{Digitizer::digitized_mask, {}}}, "Digitizer: frame 6 is already in ADC counts"},
    };
    for (const auto& f : frames) {
        IFrame::pointer out;
        try {
            (*adc)(std::make_shared<SimpleFrame>(6, 0.0, f.traces, tick, f.masks), out);
            ADD_FAILURE() << f.what << ": accepted";
        }
        catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(f.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
