// AddNoise: the noise's spectrum and RMS against its model, coherent blocks,
// reproducibility from the seed, and what the frame keeps.
#include "Tarvel/Gen/AddNoise.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/PluginManager.h"
#include "Tarvel/SimpleFrame.h"
#include "Tarvel/SimpleTrace.h"
#include "Tarvel/Gen/Digitizer.h"

#include "Fixtures.h"
#include "TestHelpers.h"
#include "WithThreads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>

using namespace Tarvel;

namespace {

constexpr double tick = 500;        // ns
constexpr int nwires = 20;          // per plane: channels 0-19 u, 20-39 v, 40-59 w
constexpr int nticks = 512;         // a transform length itself: the noise is not cut

// The fixture's components live in the factory under fixed names and are shared by the tests here.
// The generator's state is therefore shared too, and a test that compares noise must seed it
// immediately before the call.
class AddNoiseTest : public ::testing::Test {
protected:
    // Runs once, before the first test. The plugin comes first because the lookups need its types,
    // and the components must exist before make() names them as "type:name" in a configuration.
    static void SetUpTestSuite()
    {
        PluginManager::instance().add("TarvelGen");
        Factory::lookup<IConfigurable>("AnodePlane", "noise-test")
            ->configure(tarvel_test::simple_anode_config(1, nwires, 5.0));
        // Channels 2-9 u, 10-17 v, 18-25 w: channel 5 is on plane 0 in both anodes, in another row.
        Configuration small = tarvel_test::simple_anode_config(1, 8, 5.0);
        // Only plane 0 gets a start: the other planes count on from it, 8 wires each, giving 2 + 3
        // * 8 = 26 as the first channel past the end.
        small["faces"][0]["planes"][0]["channel_start"] = 2;
        Factory::lookup<IConfigurable>("AnodePlane", "noise-test-small")->configure(small);
        Factory::lookup<IConfigurable>("Random", "noise-test");
    }

    // `extra` is pasted as raw JSON straight after the nticks value, so it must be empty or begin
    // with a comma. `anode` is only the name, and the type is put before it here.
    static std::shared_ptr<AddNoise> make(const std::string& extra = "", const std::string& anode = "noise-test")
    {
        auto noise = std::make_shared<AddNoise>();
        noise->configure(parse_json(R"({"anode": "AnodePlane:)" + anode + R"(", "rng": "Random:noise-test", "nticks": )" +
                                    std::to_string(nticks) + extra + "}"));
        return noise;
    }

    // Acts on the one generator that the instances from make() name in their configuration, so it
    // sets the state for whichever of them is called next.
    static void seed(unsigned long long value) { Factory::find_tn<IRandom>("Random:noise-test")->seed(value); }

    /// The output of the noise on frame `ident` of these traces, channel -> samples.
    static std::map<int, ITrace::ChargeSequence> run(AddNoise& noise, unsigned long long event_seed,
                                                     ITrace::vector traces = {}, int ident = 3)
    {
        // Seeding here, just before the call, makes the result depend on event_seed and not on how
        // many frames were run before.
        seed(event_seed);
        IFrame::pointer out;
        EXPECT_TRUE(noise(std::make_shared<SimpleFrame>(ident, 1000.0, std::move(traces), tick), out));
        std::map<int, ITrace::ChargeSequence> rows;
        // The rows are keyed by channel, so two results compare equal whatever the order of their
        // traces. The first tick is checked because the map keeps the samples but not where they
        // start.
        for (const auto& tr : *out->traces()) {
            EXPECT_EQ(tr->tbin(), 0);
            rows[tr->channel()] = tr->charge();
        }
        return rows;
    }
};

// Per plane, the realised mean modulus of each DFT bin over many channels and
// events, summed in bands of 16 bins, against the model's means; and the
// realised RMS against the configured one.
TEST_F(AddNoiseTest, SpectrumAndRmsMatchTheModel)
{
    tarvel_test::TempDir dir;
    // Plane 0 flat, plane 1 a falling ramp, plane 2 a peak at a tenth of the Nyquist frequency; 128 ticks.
    std::string spectra = R"({"planes": [)";
    // 128 real samples have 128 / 2 + 1 = 65 independent bins, hence k from 0 to 64 inclusive.
    for (int p = 0; p < 3; ++p) {
        spectra += std::string(p ? "," : "") + R"({"plane": )" + std::to_string(p) +
                   R"(, "tick": 500, "nticks": 128, "amplitudes": [)";
        for (int k = 0; k <= 64; ++k) {
            // The ramp falls from 8 at k = 0 to exactly 0 at k = 64, which is why the comparisons
            // below need an absolute tolerance as well. The peak reaches 1 + 6 = 7 at k = 6.
            const double a = p == 0 ? 4.0 : p == 1 ? 8.0 - k / 8.0 : 1.0 + 6.0 * std::exp(-std::pow((k - 6) / 3.0, 2));
            spectra += (k ? ", " : "") + std::to_string(a);
        }
        spectra += "]}";
    }
    const std::string path = dir.path() + "/spectra.json";
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // from_file reads it on the next line.
    std::ofstream(path) << spectra + "]}";
    const NoiseModel file_model = NoiseModel::from_file(path);

    // Expected values are in mV whatever the unit configured: with 2 counts per mV, 4, 3 and 2 ADC
    // counts become 2, 1.5 and 1 mV. For the file, the RMS is computed at its own 128 ticks and
    // must still hold for noise of 512, since the RMS does not depend on the length.
    const struct {
        const char* what;
        std::string config;
        std::vector<double> rms;  // per plane, mV
        NoiseModel model;
    } cases[] = {
        {"shaped, RMS in mV", R"(, "rms": [1.5, 1.4, 1.2])", {1.5, 1.4, 1.2},
         NoiseModel::shaped({1.5, 1.4, 1.2}, 2 * units::us)},
        {"shaped, RMS in ADC counts", R"(, "rms": [4, 3, 2], "rms_unit": "ADC", "adc_per_mv": 2)", {2, 1.5, 1},
         NoiseModel::shaped({2, 1.5, 1}, 2 * units::us)},
        {"spectra from a file of another length", R"(, "spectra": ")" + path + "\"",
         {NoiseModel::rms(file_model.amplitudes(0, 128, tick), 128), NoiseModel::rms(file_model.amplitudes(1, 128, tick), 128),
          NoiseModel::rms(file_model.amplitudes(2, 128, tick), 128)},
         file_model},
    };
    // 40 events of 20 channels give 800 draws per bin. A Rayleigh modulus scatters by about 52 %
    // of its mean, so one bin's mean is known to about 1.8 %, and a band of 16 bins to about 0.5
    // %, well inside the 3 % allowed.
    constexpr int events = 40, band = 16;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto noise = make(c.config);
        // The samples are real, so the bins above n / 2 mirror those below and carry nothing new:
        // 257 bins are enough for 512 ticks.
        std::vector<std::vector<double>> modulus(3, std::vector<double>(nticks / 2 + 1, 0.0));
        std::vector<double> square(3, 0.0);
        // The frame's ident stays 3 throughout, so it is the changing seed that gives every event
        // new noise.
        for (int e = 0; e < events; ++e) {
            for (const auto& [channel, samples] : run(*noise, 100 + e)) {
                ASSERT_EQ(samples.size(), std::size_t(nticks));
                // Holds for the large anode only, whose channels start at 0 and run 20 to a plane:
                // channel 45 gives 45 / 20 = 2, plane w.
                const int plane = channel / nwires;
                const auto spec = Waveform::dft(samples);
                for (std::size_t k = 0; k < modulus[plane].size(); ++k) modulus[plane][k] += std::abs(spec[k]);
                for (float x : samples) square[plane] += double(x) * x;
            }
        }
        for (int p = 0; p < 3; ++p) {
            SCOPED_TRACE(::testing::Message() << "plane " << p);
            const auto expected = c.model.amplitudes(p, nticks, tick);
            std::vector<double> realised_bands, model_bands;
            // Only full bands are taken: 257 bins make 16 of them, and bin 256 is left over. It is
            // covered by the check of single bins below.
            for (std::size_t k = 0; k + band <= expected.size(); k += band) {
                double r = 0, m = 0;
                for (std::size_t i = k; i < k + band; ++i) r += modulus[p][i] / (events * nwires), m += expected[i];
                realised_bands.push_back(r);
                model_bands.push_back(m);
            }
            // The absolute part, a thousandth of the first band, matters where the model goes
            // towards zero, as at the ramp's upper end.
            EXPECT_TRUE(tarvel_test::all_close(realised_bands, model_bands, 0.03, 1e-3 * model_bands[0]));
            // The real bins 0 and n / 2, alone: fewer draws, a wider tolerance.
            for (const std::size_t k : {std::size_t(0), expected.size() - 1}) {
                // These bins hold a real number, not a complex one, so their modulus scatters by
                // about 76 % of its mean, or 2.7 % over 800 draws. The ramp's last bin is expected
                // to be 0, which leaves just the absolute tolerance there.
                EXPECT_NEAR(modulus[p][k] / (events * nwires), expected[k], 0.08 * expected[k] + 1e-3 * model_bands[0])
                    << "bin " << k;
            }
            // The mean is over 40 * 20 * 512 = 409600 samples of the plane, taken about zero and
            // not about the samples' own mean.
            const double rms = std::sqrt(square[p] / (double(events) * nwires * nticks));
            EXPECT_NEAR(rms, c.rms[std::size_t(p)], 0.02 * c.rms[std::size_t(p)]);
        }
    }
}

// The cosine between the two sequences, with no mean subtracted, which suits noise centred on
// zero. `b` must be at least as long as `a`, and neither may be all zeros, or the division gives
// NaN.
double correlation(const ITrace::ChargeSequence& a, const ITrace::ChargeSequence& b)
{
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) ab += double(a[i]) * b[i], aa += double(a[i]) * a[i], bb += double(b[i]) * b[i];
    return ab / std::sqrt(aa * bb);
}

// Blocks of 10 channels share a waveform as large as their incoherent noise:
// correlation 1 / (1 + 1) inside a block, none across, and sqrt(2) the RMS.
TEST_F(AddNoiseTest, CoherentBlocksAreCorrelatedInsideAndNotAcross)
{
    auto noise = make(R"(, "rms": [1, 1, 1], "coherent_group": 10, "coherent_fraction": 1)");
    // The pairs sit on the edges of blocks: 0 and 9 are the two ends of block 0, while 9 and 10
    // are neighbours in different blocks. 19 and 20 also lie on different planes, and 5 and 55 are
    // far apart.
    const struct {
        int a, b;
        double expected;
    } pairs[] = {
        {0, 9, 0.5}, {3, 4, 0.5}, {9, 10, 0.0}, {19, 20, 0.0}, {20, 29, 0.5}, {45, 49, 0.5}, {5, 55, 0.0}, {30, 40, 0.0},
    };
    constexpr int events = 20;
    std::map<int, ITrace::ChargeSequence> joined;
    for (int e = 0; e < events; ++e) {
        for (const auto& [channel, samples] : run(*noise, 200 + e)) {
            // Events are appended in the same order for each channel, so index i is the same event
            // and tick in any two of them. With 20 events a channel has 10240 samples, which
            // brings the scatter of the correlation well below the tolerance of 0.1.
            joined[channel].insert(joined[channel].end(), samples.begin(), samples.end());
        }
    }
    for (const auto& p : pairs) {
        EXPECT_NEAR(correlation(joined[p.a], joined[p.b]), p.expected, 0.1) << "channels " << p.a << " and " << p.b;
    }
    // Incoherent and coherent parts are independent, so their squares add: 1 + 1 = 2, and the RMS
    // is 1.414 although "rms" says 1.
    double square = 0;
    for (float x : joined[12]) square += double(x) * x;
    EXPECT_NEAR(std::sqrt(square / joined[12].size()), M_SQRT2, 0.1);
}

// A channel's noise is fixed by the seed, the frame and the channel: the same
// for another instance, at any thread count and beside other channels;
// another seed, frame or channel draws other noise.
TEST_F(AddNoiseTest, TheSeedFrameAndChannelFixTheNoise)
{
    const std::string config = R"(, "coherent_group": 8)";
    auto noise = make(config);
    // The reference for the rest of the test. The comparisons with it are exact, float by float,
    // so even a change in the order of summation between threads would show.
    const auto first = run(*noise, 7);
    EXPECT_EQ(run(*noise, 7), first) << "the same seed";
    EXPECT_EQ(run(*make(config), 7), first) << "another instance";
    for (const int threads : {1, 2, 4}) {
        EXPECT_EQ(tarvel_test::with_threads(threads, [&] { return run(*noise, 7); }), first) << threads << " threads";
    }
    // A block counts from channel 0, not from the anode's first channel: here block 0 holds only
    // channels 2 to 7, yet channel 5 must come out the same. The size is 3 planes of 8 wires.
    const auto small = run(*make(config, "noise-test-small"), 7);
    ASSERT_EQ(small.size(), 24u);
    // Block 0 (channels 0-7) starts on plane 0 in both: channel 5's block noise is the same too.
    EXPECT_EQ(small.at(5), first.at(5)) << "channel 5 beside other channels, in another row";

    // Channels of one block share the coherent part, so it is their own incoherent part that has
    // to make them differ. The set drops equal sequences, and a repeat would make it smaller than
    // the map.
    std::set<ITrace::ChargeSequence> distinct;
    for (const auto& [channel, samples] : first) distinct.insert(samples);
    EXPECT_EQ(distinct.size(), first.size()) << "every channel its own noise";
    // Each entry changes one thing from the reference, which has seed 7 and the default ident 3.
    const struct {
        const char* what;
        std::map<int, ITrace::ChargeSequence> noise;
    } others[] = {
        {"another seed", run(*noise, 8)},
        {"another frame", run(*noise, 7, {}, 4)},
    };
    for (const auto& other : others) {
        ASSERT_EQ(other.noise.size(), first.size());
        for (const auto& [channel, samples] : other.noise) {
            // Checked channel by channel: comparing the whole maps would pass if a single channel
            // had changed.
            EXPECT_NE(samples, first.at(channel)) << other.what << ", channel " << channel;
        }
    }
}

// The frame keeps its ident, time, tick, masks and signal; without a
// configured length the traces end where the frame's signal ends (33 ticks,
// the noise drawn over 35 and cut).
TEST_F(AddNoiseTest, FrameKeepsItsInfoAndSignal)
{
    const ITrace::ChargeSequence pulse{5, 10, 20, 10, 5};
    // Two pulses overlap on one channel, at ticks 25 to 29 and 28 to 32, so they must be added and
    // not overwrite each other: tick 28 gets 10 + 5 = 15. The last one ends at 28 + 5 = 33, the
    // length expected when none is configured.
    auto signal = [&] {
        return ITrace::vector{std::make_shared<SimpleTrace>(42, 25, pulse), std::make_shared<SimpleTrace>(42, 28, pulse)};
    };
    for (const int configured : {0, 64}) {
        SCOPED_TRACE(::testing::Message() << "nticks " << configured);
        auto noise = std::make_shared<AddNoise>();
        noise->configure(parse_json(R"({"anode": "AnodePlane:noise-test", "rng": "Random:noise-test", "nticks": )" +
                                    std::to_string(configured) + "}"));
        const IFrame::ChannelMaskMap masks{{"bad", {{7, {{0, 3}}}}}};
        seed(11);
        IFrame::pointer with, without;
        ASSERT_TRUE((*noise)(std::make_shared<SimpleFrame>(4, -250.0, signal(), tick, masks), with));
        // The same seed and ident give the same noise as in the frame with signal, so subtracting
        // the two outputs leaves the signal alone.
        seed(11);
        ASSERT_TRUE((*noise)(std::make_shared<SimpleFrame>(4, -250.0, ITrace::vector{}, tick, masks), without));
        // With no configured length and no traces there is no tick to fill. A single zero at tick
        // 32 then stretches the frame to 33 ticks without adding signal, and the generator is
        // seeded again so that its noise matches.
        if (configured == 0) {
            EXPECT_EQ(without->traces()->size(), 0u) << "a frame reaching no tick passes unchanged";
            seed(11);
            ASSERT_TRUE((*noise)(std::make_shared<SimpleFrame>(4, -250.0,
                                                               ITrace::vector{std::make_shared<SimpleTrace>(0, 32, ITrace::ChargeSequence{0})},
                                                               tick, masks),
                                 without));
        }
        EXPECT_EQ(with->ident(), 4);
        EXPECT_EQ(with->time(), -250.0);
        EXPECT_EQ(with->tick(), tick);
        EXPECT_EQ(with->masks(), masks);
        const std::size_t length = configured ? std::size_t(configured) : 33u;
        // A trace comes out for each of the anode's 60 channels, though the signal is on channel
        // 42 alone.
        ASSERT_EQ(with->traces()->size(), std::size_t(3 * nwires));
        for (std::size_t i = 0; i < with->traces()->size(); ++i) {
            const auto& w = with->traces()->at(i);
            // Pairing by index relies on both outputs listing the channels in the same order,
            // which the next assertion checks.
            const auto& wo = without->traces()->at(i);
            ASSERT_EQ(w->channel(), wo->channel());
            ASSERT_EQ(w->charge().size(), length) << "channel " << w->channel();
            std::vector<double> expected(length, 0.0), difference(length);
            if (w->channel() == 42) {
                for (int shift : {25, 28}) {
                    for (std::size_t t = 0; t < pulse.size(); ++t) expected[std::size_t(shift) + t] += pulse[t];
                }
            }
            // The sum of noise and signal was rounded to float, so the difference is the pulse
            // only to within rounding: hence the tolerance of 1e-5.
            for (std::size_t t = 0; t < length; ++t) difference[t] = double(w->charge()[t]) - wo->charge()[t];
            EXPECT_TRUE(tarvel_test::all_close(difference, expected, 1e-5, 1e-5)) << "channel " << w->channel();
        }
    }
}

TEST_F(AddNoiseTest, BadSettingsAndFramesAreRefused)
{
    // Spectra of four planes for an anode of three.
    tarvel_test::TempDir dir;
    const std::string four_planes = dir.path() + "/four.json";
    {
        // The inner scope closes the file before a configuration reads it. Two ticks need 2 / 2 +
        // 1 = 2 amplitudes.
        std::ofstream file(four_planes);
        file << R"({"planes": [)";
        for (int p = 0; p < 4; ++p) {
            file << (p ? ", " : "") << R"({"plane": )" << p << R"(, "tick": 500, "nticks": 2, "amplitudes": [1, 1]})";
        }
        file << "]}";
    }
    // The messages are parts to be found in the full text, not the whole of it. In the last case
    // nticks still fits an int, and it is the product with 60 channels, 1.28849e+11, that exceeds
    // the limit.
    const struct {
        std::string config;
        const char* message;
    } cases[] = {
        {R"({"rng": "Random:noise-test"})", "AddNoise: \"anode\" (type:name of the anode) is required"},
        {R"({"anode": "AnodePlane:noise-test", "rms_unit": "V"})", "\"rms_unit\" must be \"mV\" or \"ADC\", got \"V\""},
        {R"({"anode": "AnodePlane:noise-test", "rms": [1, 1]})",
         "AddNoise: \"rms\" has 2 values, but the anode has 3 planes in a face"},
        {R"({"anode": "AnodePlane:noise-test", "rms": [1, 0, 1]})", "noise RMS of plane 1 must be positive, got 0"},
        {R"({"anode": "AnodePlane:noise-test", "coherent_group": -4})", "\"coherent_group\" must not be negative, got -4"},
        {R"({"anode": "AnodePlane:noise-test", "adc_per_mv": 0})", "\"adc_per_mv\" must be positive, got 0"},
        {R"({"anode": "AnodePlane:noise-test", "rms": [1.5, 1e300, 1.2]})",
         "AddNoise: the noise of plane 1 (\"rms\"[1] = 1e+300 mV) has an RMS of 1e+300 mV, above the 1e+15 mV whose "
         "noise float samples can hold"},
        {R"({"anode": "AnodePlane:noise-test", "coherent_group": 8, "coherent_fraction": 1e300})",
         "AddNoise: the coherent noise of plane 0 (\"coherent_fraction\" 1e+300 times the noise of \"rms\"[0] = 1.5 "
         "mV) has an RMS of 1.5e+300 mV, above the 1e+15 mV whose noise float samples can hold"},
        {R"({"anode": "AnodePlane:noise-test", "spectra": ")" + four_planes + R"("})",
         "has spectra of 4 planes, but the anode has 3 planes in a face"},
        {R"({"anode": "AnodePlane:noise-test", "nticks": 1000000000})",
         "AddNoise: a dense frame of 60 (channels of anode 'AnodePlane:noise-test') x 1000000000 (\"nticks\") = "
         "6e+10 samples is more than the limit of 2147483648 (2^31) samples an array may hold"},
        {R"({"anode": "AnodePlane:noise-test", "nticks": 2147483647})",
         "x 2147483647 (\"nticks\") = 1.28849e+11 samples is more than the limit"},
    };
    for (const auto& c : cases) {
        // A new instance for each case, so nothing is left over from the one before. An exception
        // of another type is not caught and fails the test.
        AddNoise noise;
        try {
            noise.configure(parse_json(c.config));
            ADD_FAILURE() << c.config << " was accepted";
        }
        catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }

    auto noise = make();
    IFrame::pointer out;
    // The mask's name alone marks the frame as digitised; it lists no channels.
    const IFrame::ChannelMaskMap adc{{Digitizer::digitized_mask, {}}};
    try {
        (*noise)(std::make_shared<SimpleFrame>(9, 0.0, ITrace::vector{}, tick, adc), out);
        ADD_FAILURE() << "a digitised frame was accepted";
    }
    catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("AddNoise: frame 9 is already in ADC counts"), std::string::npos) << e.what();
    }
}

// Noise float cannot hold, from a file's spectra or scaled up by the coherent
// fraction, is refused at the frame that shows it, and so is a frame whose
// samples are not finite once the noise is in; the largest noise accepted is finite.
TEST_F(AddNoiseTest, NoiseThatFloatCannotHoldIsRefused)
{
    tarvel_test::TempDir dir;
    // Writes a spectrum of 4 ticks, so 3 amplitudes, with `peak` in the middle bin of plane 1 and
    // 2 in that of the others. The peak is part of the file's name, which keeps the two files
    // apart, and the file is closed when the lambda returns.
    const auto spectra = [&](const std::string& peak) {
        const std::string path = dir.path() + "/spectra-" + peak + ".json";
        std::ofstream out(path);
        out << R"({"planes": [)";
        for (int p = 0; p < 3; ++p) {
            out << (p ? "," : "") << R"({"plane": )" << p << R"(, "tick": 500, "nticks": 4, "amplitudes": [1, )"
                << (p == 1 ? peak : "2") << ", 1]}";
        }
        out << "]}";
        return path;
    };
    const std::string huge = spectra("3e38"), plain = spectra("2");
    const ITrace::vector infinite{std::make_shared<SimpleTrace>(42, 7, ITrace::ChargeSequence{INFINITY})};
    // The RMS values can be worked out by hand. Going linearly from 1 to 2 and back, the
    // amplitudes have a mean square of 7 / 3; times 4 / pi for Rayleigh moduli and divided by the
    // file's 4 ticks this is 0.743, whose root is 0.862. Scaled by 1e300 it gives the 8.62e+299 of
    // the message.
    const struct {
        const char* what;
        std::string config;
        ITrace::vector traces;
        std::string message;  ///< empty: finite noise
    } cases[] = {
        {"a spectrum amplitude of 3e38", R"(, "spectra": ")" + huge + "\"", {},
         "AddNoise: the noise of plane 1 (\"spectra\" " + huge + " over 512 ticks, in frame 3) has an RMS of " +
             "9.77e+37 mV, above the 1e+15 mV whose noise float samples can hold"},
        {"a coherent fraction of 1e300", R"(, "spectra": ")" + plain + R"(", "coherent_group": 8, "coherent_fraction": 1e300)",
         {},
         "AddNoise: the coherent noise of plane 0 (\"coherent_fraction\" 1e+300 times the noise of \"spectra\" " +
             plain + " over 512 ticks, in frame 3) has an RMS of 8.62e+299 mV, above the 1e+15 mV whose noise "
                     "float samples can hold"},
        {"an infinite sample in", "", infinite, "AddNoise: frame 3, channel 42, tick 7: the sample with noise is inf"},
        {"the largest noise accepted", R"(, "rms": [1e15, 1e15, 1e15], "coherent_group": 8, "coherent_fraction": 1)", {},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // Building the instance and running it share one try block, so a refusal at either
            // step is compared with the message. That message names frame 3, the default ident of
            // run().
            for (const auto& [channel, samples] : run(*make(c.config), 5, c.traces)) {
                for (float x : samples) ASSERT_TRUE(std::isfinite(x)) << "channel " << channel;
            }
            // Reached only when nothing was thrown: right for the case with an empty message, a
            // failure for the others.
            EXPECT_EQ(c.message, "") << "noise added";
        }
        catch (const ValueError& e) {
            EXPECT_EQ(message(e), c.message);
        }
    }
}

}  // namespace
