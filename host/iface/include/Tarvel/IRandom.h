/// A source of random numbers.
#ifndef TARVEL_IRANDOM_H
#define TARVEL_IRANDOM_H

#include "Tarvel/Interface.h"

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

}  // namespace Tarvel

#endif
