// Transform lengths with only small prime factors, which FFTW handles fastest.
#include "Tarvel/FFTBestLength.h"

namespace Tarvel {
namespace {

bool only_small_factors(std::size_t n)
{
    constexpr std::size_t small_primes[] = {2, 3, 5, 7};
    for (const std::size_t p : small_primes) {
        while (n % p == 0) n /= p;
    }
    return n == 1;
}

bool on_window_ladder(std::size_t n)
{
    if (n == 0 || n % 2 != 0) return false;
    while (n % 2 == 0) n /= 2;
    constexpr std::size_t odd_parts[] = {1, 3, 5, 9, 15, 25, 27, 45};
    for (const std::size_t odd : odd_parts) {
        if (n == odd) return true;
    }
    return false;
}

}  // namespace

std::size_t fft_best_length(std::size_t n, bool keep_odd_even)
{
    if (n == 0) return 0;
    // Same parity means stepping by two from n itself.
    const std::size_t step = keep_odd_even ? 2 : 1;
    std::size_t len = n;
    while (!only_small_factors(len)) len += step;
    return len;
}

std::size_t fft_window_length(std::size_t n)
{
    if (n == 0) return 0;
    std::size_t len = n;
    while (!on_window_ladder(len)) ++len;
    return len;
}

}  // namespace Tarvel
