// NoiseModel: the shaped electronics spectrum against its analytic transfer
// function and its RMS, and file spectra carried over to other lengths.
#include "Tarvel/Gen/NoiseModel.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/Units.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace Tarvel;

namespace {

// Equals the tick in the spectrum files below, as a file spectrum is refused for any other tick.
// It puts the Nyquist frequency at 1 / (2 * 500 ns) = 1 MHz.
constexpr double tick = 500;  // ns
// The peaking time; a quarter of it, 0.5 us, is the time constant tau in the transfer function
// below.
constexpr double shaping = 2 * units::us;

std::string write_file(const tarvel_test::TempDir& dir, const std::string& text)
{
    const std::string path = dir.path() + "/noise.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is used. A second call in the same directory replaces the file.
    std::ofstream(path) << text;
    return path;
}

// Planes 0 and 1 flat at amplitude 2 and 3 over 64 ticks; plane 2 a ramp k over 8 ticks.
std::string file_text()
{
    std::string flat2 = "2", flat3 = "3";
    // One value plus 32 more make the 33 amplitudes that 64 ticks need (64 / 2 + 1).
    for (int k = 1; k <= 32; ++k) flat2 += ", 2", flat3 += ", 3";
    // Plane 1 comes before plane 0 on purpose of the check: the "plane" key, not the position in
    // the array, must decide which spectrum a plane gets.
    return R"({"planes": [{"plane": 1, "tick": 500, "nticks": 64, "amplitudes": [)" + flat3 + R"(]},
                          {"plane": 0, "tick": 500, "nticks": 64, "amplitudes": [)" + flat2 + R"(]},
                          {"plane": 2, "tick": 500, "nticks": 8, "amplitudes": [0, 1, 2, 3, 4]}]})";
}

TEST(NoiseModel, ShapedSpectrumHasTheRmsAndTheShaperTransferFunction)
{
    const std::vector<double> rms{1.5, 1.4, 1.2};
    const auto model = NoiseModel::shaped(rms, shaping);
    ASSERT_EQ(model.nplanes(), 3);
    // An even and an odd length: 512 ticks give 257 amplitudes, the last at the Nyquist frequency,
    // while 1001 give 501 and have no bin there.
    for (const int n : {512, 1001}) {
        for (int p = 0; p < 3; ++p) {
            SCOPED_TRACE(::testing::Message() << n << " ticks, plane " << p);
            const auto a = model.amplitudes(p, n, tick);
            ASSERT_EQ(a.size(), std::size_t(n / 2 + 1));
            EXPECT_NEAR(NoiseModel::rms(a, n), rms[std::size_t(p)], 1e-6 * rms[std::size_t(p)]);
            // CR-RC^4: |H(f)| = |H(0)| / (1 + (2 pi f tau)^2)^(5/2), tau = peaking / 4.
            // Below half the Nyquist frequency aliasing adds less than 1%.
            std::vector<double> expected, actual;
            // Half of the bins reach up to about half the Nyquist frequency: for 512 ticks, bins 0
            // to 127 of 257.
            for (std::size_t k = 0; k < a.size() / 2; ++k) {
                // This is 2 pi f tau with f = k / (n * tick). For n = 512, bin 64 is at 0.25 MHz,
                // so w is about 0.785 and the amplitude about 0.30 of a[0].
                const double w = 2 * M_PI * double(k) / (n * tick) * shaping / 4;
                // Scaling by a[0] leaves just the shape to compare; the overall size is already
                // fixed by the RMS check above.
                expected.push_back(a[0] * std::pow(1 + w * w, -2.5));
                actual.push_back(a[k]);
            }
            EXPECT_TRUE(tarvel_test::all_close(actual, expected, 0.01, 1e-3 * a[0]));
        }
    }
}

TEST(NoiseModel, FileSpectraFollowTheLength)
{
    tarvel_test::TempDir dir;
    const auto model = NoiseModel::from_file(write_file(dir, file_text()));
    ASSERT_EQ(model.nplanes(), 3);
    // Amplitudes grow with sqrt(n / file length), and bin k of n is read at file bin k * file
    // length / n. From 8 to 5 ticks, bin 2 lies at 3.2, where the ramp is 3.2, times sqrt(5 / 8)
    // gives about 2.53.
    const struct {
        const char* what;
        int plane, n;
        std::vector<double> expected;
    } cases[] = {
        {"flat, the file's length", 0, 64, std::vector<double>(33, 2.0)},
        {"flat, four times longer: amplitudes twice", 1, 256, std::vector<double>(129, 6.0)},
        {"ramp, the file's length", 2, 8, {0, 1, 2, 3, 4}},
        {"ramp, twice as long: interpolated in frequency, times sqrt(2)", 2, 16,
         {0, 0.5 * M_SQRT2, 1 * M_SQRT2, 1.5 * M_SQRT2, 2 * M_SQRT2, 2.5 * M_SQRT2, 3 * M_SQRT2, 3.5 * M_SQRT2,
          4 * M_SQRT2}},
        {"ramp, odd length 5: bins at 8/5 file bins", 2, 5, {0, 1.6 * std::sqrt(5.0 / 8), 3.2 * std::sqrt(5.0 / 8)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(tarvel_test::all_close(model.amplitudes(c.plane, c.n, tick), c.expected));
    }
    // Stationary noise keeps its RMS at any length: flat A over n gives sqrt(4 / (pi n)) A.
    for (const int n : {64, 100, 640}) {
        // The factor sqrt(n / 64) in the amplitudes cancels the 1 / sqrt(n) of the RMS, so the
        // three lengths share the value for 64 ticks, about 0.282.
        EXPECT_NEAR(NoiseModel::rms(model.amplitudes(0, n, tick), n), 2 * std::sqrt(4 / (M_PI * 64)), 1e-6)
            << n << " ticks";
    }
}

TEST(NoiseModel, BadFilesAndRequestsAreRefused)
{
    tarvel_test::TempDir dir;
    // Each message is a fragment to be found in the error text. Where it contains PATH, the path
    // of the written file is filled in before the comparison.
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } files[] = {
        {"no planes", R"({"planes": []})", "\"planes\" must be a non-empty array"},
        {"plane beyond the entries", R"({"planes": [{"plane": 1, "tick": 500, "nticks": 2, "amplitudes": [1, 1]}]})",
         "planes[0]: \"plane\" must be an integer from 0 to 0, got 1"},
        {"plane twice",
         R"({"planes": [{"plane": 0, "tick": 500, "nticks": 2, "amplitudes": [1, 1]},
                        {"plane": 0, "tick": 500, "nticks": 2, "amplitudes": [1, 1]}]})",
         "planes[1]: plane 0 is given twice"},
        {"wrong amplitude count", R"({"planes": [{"plane": 0, "tick": 500, "nticks": 6, "amplitudes": [1, 1]}]})",
         "\"amplitudes\" must be an array of nticks / 2 + 1 = 4 numbers, got 2 values"},
        {"negative amplitude", R"({"planes": [{"plane": 0, "tick": 500, "nticks": 2, "amplitudes": [1, -1]}]})",
         "amplitude 1 must be a finite number >= 0, got -1"},
        {"no tick", R"({"planes": [{"plane": 0, "nticks": 2, "amplitudes": [1, 1]}]})",
         "\"tick\" must be a positive number, got null"},
        {"not an object", R"([{"plane": 0, "tick": 500, "nticks": 2, "amplitudes": [1, 1]}])",
         "must be an object with the key \"planes\""},
        {"misspelt top key", R"({"plane": [{"plane": 0, "tick": 500, "nticks": 2, "amplitudes": [1, 1]}]})",
         "unknown key \"plane\" in noise file PATH, did you mean \"planes\"?"},
        {"unknown top key",
         R"({"planes": [{"plane": 0, "tick": 500, "nticks": 2, "amplitudes": [1, 1]}], "units": "ADC"})",
         "unknown key \"units\" in noise file PATH (known keys: planes)"},
        {"misspelt entry key", R"({"planes": [{"plane": 0, "tick": 500, "nticks": 2, "amplitude": [1, 1]}]})",
         "unknown key \"amplitude\" in noise file PATH, planes[0], did you mean \"amplitudes\"?"},
        {"unknown entry key",
         R"({"planes": [{"plane": 0, "tick": 500, "nticks": 2, "amplitudes": [1, 1], "rms": 2}]})",
         "unknown key \"rms\" in noise file PATH, planes[0] (known keys: plane, tick, nticks, amplitudes)"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        const std::string path = write_file(dir, f.text);
        try {
            NoiseModel::from_file(path);
            // Does not end the test, so the remaining files are still tried after one is wrongly
            // accepted.
            ADD_FAILURE() << "accepted";
        }
        catch (const ValueError& e) {
            // Whatever the fault, the error must name the file; the fragment for the case is
            // checked separately below.
            EXPECT_NE(std::string(e.what()).find("noise file " + path), std::string::npos) << e.what();
            std::string message = f.message;
            // The 4 is the length of "PATH"; a message without it is compared as it stands.
            if (const auto at = message.find("PATH"); at != std::string::npos) message.replace(at, 4, path);
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }

    // Written to the same path as the bad files, so this replaces the last of them with a valid
    // one.
    const auto model = NoiseModel::from_file(write_file(dir, file_text()));
    EXPECT_THROW(
        {
            try {
                // The length matches the file's 64 ticks, so the tick alone is the reason for the
                // refusal.
                model.amplitudes(0, 64, 400);
            }
            catch (const ValueError& e) {
                EXPECT_NE(std::string(e.what()).find("the spectrum of plane 0 is for a tick of 500 ns, the frame's tick "
                                                     "is 400 ns"),
                          std::string::npos)
                    << e.what();
                // EXPECT_THROW needs to see the exception as well, so it is thrown on once its
                // text has been checked.
                throw;
            }
        },
        ValueError);
    // The file holds planes 0 to 2, so 3 is the first index out of range.
    EXPECT_THROW(model.amplitudes(3, 64, tick), ValueError);
    // One RMS of zero is enough to refuse the whole list, even after a valid first entry.
    EXPECT_THROW(NoiseModel::shaped({1.0, 0.0}, shaping), ValueError);
    EXPECT_THROW(NoiseModel::shaped({1.0}, 0.0), ValueError);
}

}  // namespace
