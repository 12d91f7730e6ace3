/// A source of random numbers.
#ifndef TARVEL_IRANDOM_H
#define TARVEL_IRANDOM_H

#include "Tarvel/Interface.h"

#include <algorithm>
#include <cstdint>

namespace Tarvel {

class IRandom : public IComponent<IRandom> {
public:
    virtual ~IRandom();
    /// Number of successes in `trials` draws of probability p (clamped into [0, 1]).
    virtual int binomial(int trials, double p) = 0;
    virtual int poisson(double mean) = 0;
    virtual double normal(double mean, double sigma) = 0;
    /// Uniform in [begin, end).
    virtual double uniform(double begin, double end) = 0;
    /// Re-seed the source.
    virtual void seed(unsigned long long value) = 0;
};

/// A 64-bit key from two 32-bit draws of the random source, the first the
/// high word: the key of a stream of counter-based deviates, which the app's
/// reseeding per event makes a function of the job's seed and the event.
inline std::uint64_t draw_key(IRandom& rng)
{
    const auto word = [&rng] { return std::uint64_t(std::min(rng.uniform(0.0, 4294967296.0), 4294967295.0)); };
    const std::uint64_t high = word();
    return (high << 32) | word();
}

}  // namespace Tarvel

#endif
