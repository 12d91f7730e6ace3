// Capture what a piece of code writes to std::cout / std::cerr (C++ streams and
// the C stdio streams alike, through the file descriptors).
#ifndef TARVEL_TEST_CAPTURESTREAMS_H
#define TARVEL_TEST_CAPTURESTREAMS_H

#include <functional>
#include <string>

namespace tarvel_test {

struct Captured {
    std::string out;
    std::string err;
};

/// Run fn with standard output and standard error redirected; returns both texts.
Captured capture(const std::function<void()>& fn);

}  // namespace tarvel_test

#endif
