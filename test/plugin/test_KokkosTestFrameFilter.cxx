// KokkosTestFrameFilter hands frames on unchanged and reports its benchmark.
#include "TarvelDuvIdoriv/KokkosTestFrameFilter.h"

#include "CaptureStreams.h"
#include "TestHelpers.h"

#include "Tarvel/SimpleFrame.h"

#include <gtest/gtest.h>

using tarvel_test::capture;
using tarvel_test::count_of;

// A null frame marks the end of the stream: the filter still returns true, but runs no benchmark,
// so both captured streams stay empty.
TEST(KokkosTestFrameFilter, EndOfStreamPassesSilently)
{
    DuvIdoriv::KokkosTestFrameFilter filter;
    // Starts out non-null, so the nullptr check below passes only if the filter itself resets the
    // output.
    Tarvel::IFrame::pointer out =
        std::make_shared<Tarvel::SimpleFrame>(1, 0.0, Tarvel::ITrace::vector{}, 500.0);
    bool ok = false;
    const auto text = capture([&] { ok = filter(nullptr, out); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "");
}

TEST(KokkosTestFrameFilter, FramePassesUnchangedWithExactResult)
{
    DuvIdoriv::KokkosTestFrameFilter filter;
    Tarvel::Configuration cfg;
    cfg["anything"] = 42;
    filter.configure(cfg);  // the filter reads no keys
    EXPECT_TRUE(filter.default_configuration().isNull());

    const Tarvel::IFrame::pointer in =
        std::make_shared<Tarvel::SimpleFrame>(7, 0.0, Tarvel::ITrace::vector{}, 500.0);
    Tarvel::IFrame::pointer out;
    bool ok = false;
    const auto text = capture([&] { ok = filter(in, out); });
    EXPECT_TRUE(ok);
    // Compares addresses: the very same frame object must come out, not an equal copy.
    EXPECT_EQ(out.get(), in.get());

    EXPECT_EQ(text.out.rfind("========== KokkosTestFrameFilter: start ==========\n", 0), 0u) << text.out;
    EXPECT_EQ(count_of(text.out, "  Computed result for 4096 x 1024 is 4194304.000000\n"), 1u) << text.out;
    EXPECT_EQ(count_of(text.out, "Error:"), 0u) << text.out;
    // The size matches 4096 * 1024 + 4096 + 1024 doubles of 8 bytes, 33595392 bytes in units of
    // 10^6. The match stops at "time( " because the measured time varies.
    EXPECT_EQ(count_of(text.out, "  N( 4096 ) M( 1024 ) nrepeat ( 100 ) problem( 33.5954 MB ) time( "), 1u)
        << text.out;
    const std::string end = "========== KokkosTestFrameFilter: end ==========\n";
    // Guards the unsigned subtraction below, which would wrap round for a shorter text and make
    // substr throw.
    ASSERT_GE(text.out.size(), end.size());
    EXPECT_EQ(text.out.substr(text.out.size() - end.size()), end);
    EXPECT_EQ(text.err, "");
}
