// The disk cache of the model responses: computed once, then read back bit
// for bit; a damaged or foreign entry is computed anew and replaced; other
// settings make another entry; "off" keeps nothing.
#include "Tarvel/Gen/ModelPlaneImpactResponse.h"
#include "Tarvel/Gen/ResponseCache.h"
#include "Tarvel/Units.h"

#include "LogCapture.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>

namespace fs = std::filesystem;
using namespace Tarvel;
using tarvel_test::TempDir;

namespace {

// The cache folder for the fixture's lifetime.
class ResponseCache : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TARVEL_RESPONSE_CACHE", dir.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("TARVEL_RESPONSE_CACHE"); }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(dir.path())) files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    /// A configured plane-2 model response and what the "sim" logger said meanwhile.
    std::pair<std::vector<realseq_t>, std::string> configure(double gain_mV_per_fC = 14)
    {
        tarvel_test::LogCapture log("sim");
        ModelPlaneImpactResponse pir;
        Configuration cfg;
        cfg["plane"] = 2;
        cfg["gain"] = gain_mV_per_fC * units::mV / units::fC;
        pir.configure(cfg);
        return {pir.data().waveforms, log.text()};
    }

    TempDir dir;
};

TEST_F(ResponseCache, ComputedOnceThenReadBack)
{
    const auto [computed, first_log] = configure();
    EXPECT_NE(first_log.find("ModelPlaneImpactResponse plane 2: responses computed in "), std::string::npos)
        << first_log;
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_NE(first_log.find("cached in " + entries()[0]), std::string::npos) << first_log;

    const auto [read, second_log] = configure();
    EXPECT_NE(second_log.find("responses read from the cache " + entries()[0]), std::string::npos) << second_log;
    EXPECT_TRUE(read == computed);

    configure(7);
    EXPECT_EQ(entries().size(), 2u) << "another gain is another entry";
}

TEST_F(ResponseCache, UnusableEntriesAreComputedAnewAndReplaced)
{
    const auto computed = configure().first;
    const std::string entry = entries().at(0);
    std::string bytes;
    {
        std::ifstream in(entry, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    configure(7);
    const std::string foreign = entries().at(0) == entry ? entries().at(1) : entries().at(0);

    const struct {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"truncated", [&] { std::ofstream(entry, std::ios::binary) << bytes.substr(0, bytes.size() / 2); }},
        {"garbage", [&] { std::ofstream(entry, std::ios::binary) << std::string(500, 'x'); }},
        {"a flipped byte", [&] {
             std::string b = bytes;
             b[b.size() / 3] ^= 0x10;
             std::ofstream(entry, std::ios::binary) << b;
         }},
        {"another entry's responses under this name", [&] { fs::copy_file(foreign, entry, fs::copy_options::overwrite_existing); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        const auto [got, log] = configure();
        EXPECT_NE(log.find("the cached responses " + entry + " are not usable"), std::string::npos) << log;
        EXPECT_NE(log.find("computing them anew"), std::string::npos) << log;
        EXPECT_TRUE(got == computed);
        const auto again = configure();
        EXPECT_NE(again.second.find("read from the cache"), std::string::npos) << "replaced by a good entry";
    }
}

TEST_F(ResponseCache, OffKeepsNothing)
{
    ::setenv("TARVEL_RESPONSE_CACHE", "off", 1);
    EXPECT_EQ(response_cache_dir(), "");
    const auto log = configure().second;
    EXPECT_NE(log.find("(the cache is off)"), std::string::npos) << log;
    EXPECT_TRUE(entries().empty());
}

TEST(ResponseCacheDir, FollowsTheEnvironment)
{
    ::unsetenv("TARVEL_RESPONSE_CACHE");
    ::setenv("XDG_CACHE_HOME", "/x/cache", 1);
    EXPECT_EQ(response_cache_dir(), "/x/cache/tarvel/responses");
    ::unsetenv("XDG_CACHE_HOME");
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(response_cache_dir(), "/home/u/.cache/tarvel/responses");
    ::setenv("TARVEL_RESPONSE_CACHE", "/elsewhere", 1);
    EXPECT_EQ(response_cache_dir(), "/elsewhere");
    ::unsetenv("TARVEL_RESPONSE_CACHE");
}

}  // namespace
