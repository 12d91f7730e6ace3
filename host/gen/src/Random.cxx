// The host's random source on std::mt19937_64.
#include "Tarvel/Gen/Random.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/NamedFactory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Tarvel {

Random::Random(unsigned long long seed) : m_seed(seed), m_engine(seed) {}

Configuration Random::default_configuration() const
{
    Configuration cfg;
    cfg["seed"] = Json::UInt64(m_seed);
    return cfg;
}

void Random::configure(const Configuration& cfg)
{
    const Configuration v = branch(cfg, "seed");
    if (v.isNull()) {
        seed(m_seed);
        return;
    }
    if (!v.isUInt64() || v.isBool()) {
        TARVEL_THROW(
            ValueError() << errmsg{"Random: \"seed\" must be a non-negative integer, got " +
                                   to_json(v, false)});
    }
    seed(v.asUInt64());
}

int Random::binomial(int trials, double p)
{
    // No trials need no probability: a zero-charge cell (p = 0/0) draws nothing.
    if (trials <= 0) return 0;
    if (std::isnan(p)) {
        TARVEL_THROW(ValueError() << errmsg{
                         fmt::format("Random: binomial probability is NaN ({} trials)", trials)});
    }
    // Drawn in 64 bits: the standard library's int version overflows in its
    // set-up above some 6.7e7 trials. The draws are the same, and at most trials.
    std::binomial_distribution<long long> dist(trials, std::clamp(p, 0.0, 1.0));
    return int(dist(m_engine));
}

int Random::poisson(double mean)
{
    if (!(mean > 0)) return 0;
    std::poisson_distribution<int> dist(mean);
    return dist(m_engine);
}

double Random::normal(double mean, double sigma)
{
    if (!(sigma >= 0)) {
        TARVEL_THROW(ValueError() << errmsg{
                         fmt::format("Random: normal sigma must not be negative, got {}", sigma)});
    }
    if (sigma == 0) return mean;
    std::normal_distribution<double> dist(mean, sigma);
    return dist(m_engine);
}

double Random::uniform(double begin, double end)
{
    if (!(end >= begin)) {
        TARVEL_THROW(ValueError() << errmsg{
                         fmt::format("Random: uniform interval [{}, {}) is reversed", begin, end)});
    }
    if (end == begin) return begin;
    std::uniform_real_distribution<double> dist(begin, end);
    return dist(m_engine);
}

void Random::seed(unsigned long long value)
{
    m_seed = value;
    m_engine.seed(value);
}

}  // namespace Tarvel

TARVEL_FACTORY(Random, Tarvel::Random, Tarvel::IRandom, Tarvel::IConfigurable)
