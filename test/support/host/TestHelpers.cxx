/*
 * Supports test assertions with a tolerant list comparison and a substring count, and ties
 * directory state to guard objects. The guards act in their constructors and undo it in their
 * destructors, ignoring errors there. A ChangeDir into a TempDir belongs after it, so the working
 * directory is restored before removal.
 */
#include "TestHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace tarvel_test {

::testing::AssertionResult all_close(const std::vector<double>& actual,
                                     const std::vector<double>& expected, double rel_tol,
                                     double abs_tol)
{
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << "sizes differ: actual " << actual.size() << ", expected " << expected.size();
    }
    struct Bad { std::size_t i; double a, e, d; };
    std::vector<Bad> bad;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const double d = std::abs(actual[i] - expected[i]);
        // Negating the test makes a NaN difference count as a mismatch. With expected 100 and
        // tolerances 1e-6 and 1e-9, the limit is 1.00001e-4.
        if (!(d <= abs_tol + rel_tol * std::abs(expected[i]))) bad.push_back({i, actual[i], expected[i], d});
    }
    if (bad.empty()) return ::testing::AssertionSuccess();
    std::sort(bad.begin(), bad.end(), [](const Bad& x, const Bad& y) { return x.d > y.d; });
    std::ostringstream os;
    os.precision(10);
    os << bad.size() << " of " << actual.size() << " elements differ; worst:";
    for (std::size_t k = 0; k < std::min<std::size_t>(bad.size(), 5); ++k) {
        os << "\n  [" << bad[k].i << "] actual " << bad[k].a << " expected " << bad[k].e;
    }
    return ::testing::AssertionFailure() << os.str();
}

std::size_t count_of(const std::string& haystack, const std::string& needle)
{
    // An empty needle matches without advancing pos, so the loop would never end.
    if (needle.empty()) return 0;
    std::size_t n = 0;
    // Resuming past the whole match counts "aa" in "aaaa" twice, at 0 and 2.
    for (std::size_t pos = haystack.find(needle); pos != std::string::npos;
         pos = haystack.find(needle, pos + needle.size())) {
        ++n;
    }
    return n;
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvel-test.XXXXXX").string();
    // mkdtemp overwrites the X's in place, so tmpl then holds the created name.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary directory");
    m_path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

ChangeDir::ChangeDir(const std::string& dir) : m_old(std::filesystem::current_path().string())
{
    // If this throws, the destructor doesn't run.
    std::filesystem::current_path(dir);
}

ChangeDir::~ChangeDir()
{
    std::error_code ec;
    std::filesystem::current_path(m_old, ec);
}

}  // namespace tarvel_test
