// Noise spectra from Philox4x32-10 of Random123.
#include "NoiseStream.h"

#include <Random123/philox.h>

#include <cmath>

namespace Tarvel {

void NoiseStream::spectrum(const std::vector<double>& means, double scale, compseq_t& spec) const
{
    // A Rayleigh modulus of mean a has the scale sigma = a sqrt(2 / pi).
    const double to_sigma = scale * std::sqrt(2.0 / M_PI);
    // A word w stands for the uniform (w + 1/2) 2^-32, inside (0, 1): never 0, so its log is finite.
    constexpr double per_word = 1.0 / 4294967296.0;
    const r123::Philox4x32::key_type philox_key = {{std::uint32_t(key), std::uint32_t(key >> 32)}};
    const std::size_t n = spec.size();
    r123::Philox4x32::ctr_type words{};
    for (std::size_t k = 0; k < means.size(); ++k) {
        if (k % 2 == 0) {
            const r123::Philox4x32::ctr_type counter = {
                {std::uint32_t(k / 2), std::uint32_t(index), std::uint32_t(frame), std::uint32_t(kind)}};
            words = r123::Philox4x32()(counter, philox_key);
        }
        const std::uint32_t radius_word = words[2 * (k % 2)], phase_word = words[2 * (k % 2) + 1];
        const double uniform = (double(radius_word) + 0.5) * per_word;
        const double modulus = to_sigma * means[k] * std::sqrt(-2.0 * std::log(uniform));
        const double phase = 2 * M_PI * double(phase_word) * per_word;
        if (k == 0 || 2 * k == n) {
            spec[k] = complex_t(float(std::cos(phase) < 0 ? -modulus : modulus), 0.0f);
        }
        else {
            spec[k] = std::polar(float(modulus), float(phase));
            spec[n - k] = std::conj(spec[k]);
        }
    }
}

}  // namespace Tarvel
