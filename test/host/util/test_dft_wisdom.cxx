// Plans of the two-dimensional DFT from an FFT wisdom file: measured into the
// file, used where it holds the shape, estimated elsewhere, and a damaged file
// changing nothing.
#include "Tarvel/DftWisdom.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/RealDft2d.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Tarvel;

namespace {

// The dense signal of a forward and inverse transform of a fixed random array.
std::vector<float> round_trip(int nrows, int ncols, int nthreads)
{
    const RealDft2d dft(nrows, ncols, nthreads);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> buffer(dft.size(), 0.0f);
    for (int r = 0; r < nrows; ++r)
        for (int c = 0; c < ncols; ++c) buffer[std::size_t(c + r * dft.ld())] = uniform(rng);
    std::vector<float> out(std::size_t(nrows) * std::size_t(ncols));
    dft.forward(buffer.data());
    dft.inverse(reinterpret_cast<std::complex<float>*>(buffer.data()), out.data());
    return out;
}

class DftWisdom : public ::testing::Test {
protected:
    void TearDown() override { forget_dft_wisdom(); }

    tarvel_test::TempDir dir;
    const std::string file = dir.path() + "/cache/fftw-wisdom";
};

}  // namespace

TEST_F(DftWisdom, JobPlansFromTheFileWhereItHoldsTheShape)
{
    const std::vector<float> estimated = round_trip(24, 60, 1);
    measure_dft_plans(24, 60, 1);
    write_dft_wisdom(file);  // its folder made on the way
    forget_dft_wisdom();
    ASSERT_TRUE(fs::is_regular_file(file));

    ASSERT_TRUE(use_dft_wisdom(file));
    const std::vector<float> first = round_trip(24, 60, 1);
    // Both plans of the measured shape from the file; another shape, or the
    // same on other threads, estimated.
    round_trip(24, 64, 1);
    round_trip(24, 60, 2);
    const DftPlanCounts counts = dft_plan_counts();
    EXPECT_EQ(counts.from_wisdom, 2u);
    ASSERT_EQ(counts.estimated.size(), 4u);
    for (const DftPlanShape& s : counts.estimated) {
        EXPECT_TRUE((s.ncols == 64 && s.nthreads == 1) || (s.ncols == 60 && s.nthreads == 2))
            << s.nrows << "x" << s.ncols << "@" << s.nthreads;
    }

    // Still the transform, and the same bits again from the same file.
    const double scale = 24.0 * 60.0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        ASSERT_NEAR(first[i], estimated[i], 1e-4 * scale) << i;
    }
    forget_dft_wisdom();
    ASSERT_TRUE(use_dft_wisdom(file));
    EXPECT_EQ(round_trip(24, 60, 1), first);
    forget_dft_wisdom();
    EXPECT_EQ(round_trip(24, 60, 1), estimated) << "forgotten wisdom gives the estimated plans again";
}

TEST_F(DftWisdom, FileThatIsNoWisdomChangesNothing)
{
    fs::create_directories(fs::path(file).parent_path());
    for (const std::string text : {"", "(fftw-3.3.10 fftwf_wisdom #x1 (garbage", "not wisdom at all"}) {
        std::ofstream(file) << text;
        EXPECT_FALSE(use_dft_wisdom(file)) << "'" << text << "'";
    }
    EXPECT_FALSE(use_dft_wisdom(dir.path() + "/missing"));
    round_trip(8, 12, 1);
    const DftPlanCounts counts = dft_plan_counts();
    EXPECT_EQ(counts.from_wisdom, 0u);
    EXPECT_TRUE(counts.estimated.empty()) << "no wisdom in use: nothing is counted as missing from it";
}

TEST_F(DftWisdom, BadRequestsAreErrors)
{
    EXPECT_THROW(measure_dft_plans(0, 16, 1), ValueError);
    EXPECT_THROW(measure_dft_plans(16, 16, 0), ValueError);
    std::ofstream(dir.path() + "/plain") << "";
    EXPECT_THROW(write_dft_wisdom(dir.path() + "/plain/fftw-wisdom"), IOError);
}

TEST(DftWisdomFile, FollowsTheResponseCacheUnlessNamed)
{
    const struct {
        const char *wisdom, *cache;
        std::string expected;
    } cases[] = {
        {nullptr, "/tmp/resp", "/tmp/resp/fftw-wisdom"},
        {nullptr, "off", ""},
        {"/tmp/w", "off", "/tmp/w"},
        {"off", "/tmp/resp", ""},
    };
    for (const auto& c : cases) {
        if (c.wisdom) ::setenv("TARVEL_FFT_WISDOM", c.wisdom, 1);
        else ::unsetenv("TARVEL_FFT_WISDOM");
        ::setenv("TARVEL_RESPONSE_CACHE", c.cache, 1);
        EXPECT_EQ(dft_wisdom_file(), c.expected) << (c.wisdom ? c.wisdom : "unset") << " " << c.cache;
    }
    ::unsetenv("TARVEL_FFT_WISDOM");
    ::unsetenv("TARVEL_RESPONSE_CACHE");
}
