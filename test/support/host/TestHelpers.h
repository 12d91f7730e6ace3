// Helpers shared by the test suite.
#ifndef TARVEL_TEST_TESTHELPERS_H
#define TARVEL_TEST_TESTHELPERS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tarvel_test {

/// |a - e| <= abs_tol + rel_tol * |e| for every element; on failure the
/// message names the sizes or the worst mismatches.
::testing::AssertionResult all_close(const std::vector<double>& actual,
                                     const std::vector<double>& expected,
                                     double rel_tol = 1e-6, double abs_tol = 1e-9);

template <typename A, typename E>
::testing::AssertionResult all_close(const A& actual, const E& expected, double rel_tol = 1e-6,
                                     double abs_tol = 1e-9)
{
    return all_close(std::vector<double>(actual.begin(), actual.end()),
                     std::vector<double>(expected.begin(), expected.end()), rel_tol, abs_tol);
}

/// Number of non-overlapping occurrences of needle in haystack.
std::size_t count_of(const std::string& haystack, const std::string& needle);

/// A fresh, empty temporary directory, removed by the guard's destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

/// Change the working directory for the guard's lifetime.
class ChangeDir {
public:
    explicit ChangeDir(const std::string& dir);
    ~ChangeDir();

private:
    std::string m_old;
};

}  // namespace tarvel_test

#endif
