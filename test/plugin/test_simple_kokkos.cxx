// The test kernels: fill, atomic scatter-add, text dumps and quick_check.
#include "TarvelDuvIdoriv/simple_kokkos.h"

#include "Tarvel/Exceptions.h"

#include "CaptureStreams.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

using tarvel_test::capture;
using tarvel_test::ChangeDir;
using tarvel_test::count_of;
using tarvel_test::TempDir;

namespace {

/// A view whose element (i, j) is i * 100 + j, so a dump shows which cells it kept.
matrix_type indexed_view(int n0, int n1)
{
    matrix_type view("indexed", n0, n1);
    // The host may not be able to reach the view's memory, so a host mirror is filled and then
    // copied over. Values stay distinct while n1 is at most 100: (3, 7) gives 307, but (0, 100)
    // would give the same 100 as (1, 0).
    auto h_view = Kokkos::create_mirror_view(view);
    for (int i = 0; i < n0; ++i) {
        for (int j = 0; j < n1; ++j) h_view(i, j) = float(i * 100 + j);
    }
    Kokkos::deep_copy(view, h_view);
    return view;
}

using Segments = std::vector<std::pair<int, int>>;  // shown half-open index ranges

/// The dump text that shows exactly these row and column ranges, with one
/// elision mark between neighbouring ranges.
std::string shown_text(const Segments& rows, const Segments& cols)
{
    // Skipped rows become a line of their own, skipped columns a mark inside each row. Rows {0,
    // 3}, {6, 8} with columns {0, 3}, {5, 7} start with "0 1 2 ... 5 6 ", and the mark line
    // follows row 2. No rows give an empty text.
    std::ostringstream ss;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) ss << "... \n";
        for (int i = rows[r].first; i < rows[r].second; ++i) {
            for (std::size_t c = 0; c < cols.size(); ++c) {
                if (c > 0) ss << "... ";
                for (int j = cols[c].first; j < cols[c].second; ++j) ss << i * 100 + j << " ";
            }
            ss << "\n";
        }
    }
    return ss.str();
}

std::vector<std::string> lines_of(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(SimpleKokkos, DumpElidesBeyondTheLimitFromBothEnds)
{
    struct Case {
        int n0, n1;
        std::size_t limit;
        Segments rows, cols;
    };
    // The ranges keep indices 0 to limit and the last limit ones: 50 with limit 20 shows 0 to 20
    // and 30 to 49. At 22 the two ends overlap, so the whole range is one segment without a mark.
    const Case cases[] = {
        {50, 50, 20, {{0, 21}, {30, 50}}, {{0, 21}, {30, 50}}},
        {50, 3, 20, {{0, 21}, {30, 50}}, {{0, 3}}},
        {22, 22, 20, {{0, 22}}, {{0, 22}}},  // just above the limit: nothing to elide
        {8, 7, 2, {{0, 3}, {6, 8}}, {{0, 3}, {5, 7}}},
        {0, 5, 20, {}, {{0, 5}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dump(indexed_view(c.n0, c.n1), c.limit), shown_text(c.rows, c.cols))
            << c.n0 << " x " << c.n1 << ", limit " << c.limit;
    }
}

TEST(SimpleKokkos, GenAndScatterAddTwiceDoublesTheCoveredCells)
{
    // A labelled Kokkos view starts zeroed, which gives the uncovered cells their expected 0.
    matrix_type grid("grid", 6, 5);
    const matrix_type patch = gen_2D_view(2, 3, 1.5f);
    EXPECT_EQ(patch.label(), "ret");
    // The patch covers rows 1 to 2 and columns 2 to 4, up to the grid's last column. Two additions
    // of 1.5 give exactly 3.0 in float, so the cells can be compared without a tolerance.
    EXPECT_EQ(scatter_add(grid, patch, 1, 2), 0);
    EXPECT_EQ(scatter_add(grid, patch, 1, 2), 0);
    // Kokkos kernels may run asynchronously; both additions must be done before the host reads the
    // grid.
    Kokkos::fence();

    auto h_grid = Kokkos::create_mirror_view_and_copy(Kokkos::HostSpace(), grid);
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 5; ++j) {
            const bool covered = i >= 1 && i < 3 && j >= 2 && j < 5;
            EXPECT_EQ(h_grid(i, j), covered ? 3.0f : 0.0f) << "(" << i << ", " << j << ")";
        }
    }
}

TEST(SimpleKokkos, QuickCheckVerboseChecksTheSumAndWritesTheGrid)
{
    TempDir dir;
    ChangeDir here(dir.path());
    // Ten patches of 5 x 5 ones add up to 250, wherever they land in the grid.
    const auto text = capture([] { DuvIdoriv::quick_check(100, 100, 5, 5, 10, true, 0); });
    EXPECT_EQ(count_of(text.out, "Test:250, expect: 250\nSum check OK:\n"), 1u) << text.out;
    EXPECT_EQ(count_of(text.out, "input grid: \n"), 1u);
    EXPECT_EQ(count_of(text.out, "output grid: \n"), 1u);
    EXPECT_EQ(text.err, "");

    const auto lines = lines_of("grid.csv");
    ASSERT_EQ(lines.size(), 100u);
    double total = 0;
    for (const auto& line : lines) {
        std::istringstream values(line);
        int count = 0;
        // Extraction stops at the first text that is neither whitespace nor a number, so a count
        // of 100 also shows that the values are not separated by commas.
        for (double v; values >> v; ++count) total += v;
        EXPECT_EQ(count, 100);
    }
    EXPECT_EQ(total, 250.0);
}

TEST(SimpleKokkos, QuickCheckQuietPrintsNothingAndWritesNoFile)
{
    TempDir dir;
    ChangeDir here(dir.path());
    const auto text = capture([] { DuvIdoriv::quick_check(100, 100, 5, 5, 10, false, 0); });
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "");
    EXPECT_FALSE(std::filesystem::exists("grid.csv"));
}

TEST(SimpleKokkos, QuickCheckReportsAGridFileItCannotWrite)
{
    TempDir dir;
    ChangeDir here(dir.path());
    std::filesystem::create_directory("grid.csv");  // unopenable as a file, even for root
    const auto text = capture([] { DuvIdoriv::quick_check(20, 20, 5, 5, 3, true, 0); });
    EXPECT_EQ(count_of(text.err, "cannot open \"grid.csv\""), 1u) << text.err;
    // The failed write must not stop the sum check, which still prints its result.
    EXPECT_EQ(count_of(text.out, "Sum check OK:"), 1u);
    EXPECT_TRUE(std::filesystem::is_empty("grid.csv"));
}

TEST(SimpleKokkos, QuickCheckSumIsExactAbove2To24AndTimesTheKernel)
{
    TempDir dir;
    ChangeDir here(dir.path());
    // 2000 patches of 100 x 100 ones: 2e7, past float's exact integers.
    double seconds = 0;
    // Ones added one at a time to a float total would stick at 2^24 = 16777216. A single cell gets
    // at most 2000, one from each patch, which float holds exactly.
    const auto text = capture([&] { seconds = DuvIdoriv::quick_check(200, 200, 100, 100, 2000, true, 0); });
    EXPECT_EQ(count_of(text.out, "Test:20000000, expect: 20000000\nSum check OK:\n"), 1u) << text.out;
    // Twenty million atomic additions cannot take less than 0.1 ms: the time is the kernel's.
    EXPECT_GT(seconds, 1e-4);
}

TEST(SimpleKokkos, PatchesThatDoNotFitAreRefusedWithTheSizes)
{
    const matrix_type grid = gen_2D_view(4, 4, 0);
    struct Case {
        int M0, M1, x, y;
        const char* error;
    };
    // One case for each way to miss: 3 + 3 runs past 4, a negative offset, and a patch with more
    // rows than the grid even at the origin.
    for (const Case& c : {Case{3, 3, 3, 3, "scatter_add: a 3 x 3 patch at (3, 3) does not fit a 4 x 4 grid"},
                          Case{2, 2, -1, 0, "scatter_add: a 2 x 2 patch at (-1, 0) does not fit a 4 x 4 grid"},
                          Case{5, 1, 0, 0, "scatter_add: a 5 x 1 patch at (0, 0) does not fit a 4 x 4 grid"}}) {
        try {
            scatter_add(grid, gen_2D_view(c.M0, c.M1, 1), c.x, c.y);
            ADD_FAILURE() << c.error;
        }
        catch (const Tarvel::ValueError& err) {
            EXPECT_EQ(Tarvel::message(err), c.error);
        }
    }
    // 2 + 2 equals the grid size, the largest offset at which this patch still fits.
    EXPECT_EQ(scatter_add(grid, gen_2D_view(2, 2, 1), 2, 2), 0) << "a patch in the corner fits";
    try {
        DuvIdoriv::quick_check(10, 10, 20, 20, 5, true, 0);
        ADD_FAILURE() << "quick_check with a patch larger than its grid";
    }
    catch (const Tarvel::ValueError& err) {
        EXPECT_EQ(Tarvel::message(err), "quick_check: a 20 x 20 patch at (0, 0) does not fit a 10 x 10 grid");
    }
}
