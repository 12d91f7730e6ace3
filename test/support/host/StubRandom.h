// A random source that draws nothing: enough to switch fluctuation on where
// the code under test takes its randomness elsewhere (the batched sampling
// uses its own pre-generated deviates).
#ifndef TARVEL_TEST_STUBRANDOM_H
#define TARVEL_TEST_STUBRANDOM_H

#include "Tarvel/IRandom.h"

namespace tarvel_test {

/// Every call returns its distribution's mean (truncated) or lower end.
class StubRandom : public Tarvel::IRandom {
public:
    int binomial(int trials, double p) override { return int(trials * p); }
    int poisson(double mean) override { return int(mean); }
    double normal(double mean, double) override { return mean; }
    double uniform(double begin, double) override { return begin; }
    void seed(unsigned long long) override {}
};

}  // namespace tarvel_test

#endif
