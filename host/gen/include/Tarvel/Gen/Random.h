/// The host's random source: a 64-bit Mersenne twister, deterministic for a seed.
///
/// Configuration ("Random"): "seed" (non-negative integer, default 0).
#ifndef TARVEL_RANDOM_H
#define TARVEL_RANDOM_H

#include "Tarvel/IConfigurable.h"
#include "Tarvel/IRandom.h"

#include <random>

namespace Tarvel {

class Random : public IRandom, public IConfigurable {
public:
    explicit Random(unsigned long long seed = 0);

    Configuration default_configuration() const override;
    /// Re-seeds from "seed" (absent: the current seed).
    void configure(const Configuration& cfg) override;

    /// 0 for trials <= 0; p is clamped into [0, 1], since a probability formed
    /// as a ratio can round just past either end. A NaN p raises ValueError.
    int binomial(int trials, double p) override;
    /// 0 for a mean <= 0.
    int poisson(double mean) override;
    /// mean itself for sigma 0; a negative sigma raises ValueError.
    double normal(double mean, double sigma) override;
    /// begin for an empty interval; end < begin raises ValueError.
    double uniform(double begin, double end) override;
    void seed(unsigned long long value) override;

private:
    unsigned long long m_seed;
    std::mt19937_64 m_engine;
};

}  // namespace Tarvel

#endif
