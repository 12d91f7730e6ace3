// The Box-Muller transform of pairs of 32-bit uniform words into standard
// normal pairs, in single precision and without branches, so that a loop over
// a block of pairs vectorises (the library versions call the scalar logf and
// sincosf, several times the cost of the generator). The logarithm and the
// sine and cosine are short minimax polynomials after exact range
// reductions; against double-precision functions of the same uniforms the
// deviates are off by a few float roundings (3e-7 of max(r, 1), a test checks).
#ifndef TARVELDUVIDORIV_SRC_BOXMULLER_H
#define TARVELDUVIDORIV_SRC_BOXMULLER_H

#include <Kokkos_Core.hpp>

#include <cstdint>
#include <cstring>

namespace DuvIdoriv::detail {

KOKKOS_INLINE_FUNCTION float float_of_bits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

KOKKOS_INLINE_FUNCTION std::uint32_t bits_of_float(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

/// The uniform in (0, 1] of a radius word: its top 31 bits in steps of
/// 2^-31, offset by 2^-32 so that it is never 0 (the largest radius is then
/// sqrt(64 ln 2), 6.66).
KOKKOS_INLINE_FUNCTION float radius_uniform(std::uint32_t word)
{
    return float(std::int32_t(word >> 1)) * 4.656612873e-10f + 2.328306437e-10f;
}

/// Natural logarithm of u in (0, 1]: u = 2^e m with m in [sqrt(1/2), sqrt(2)),
/// log(1 + f) for f = m - 1 by the degree-9 polynomial of the Cephes logf.
KOKKOS_INLINE_FUNCTION float log_unit(float u)
{
    const std::uint32_t bits = bits_of_float(u);
    const std::uint32_t mantissa = bits & 0x007fffffu;
    const std::uint32_t halve = mantissa > 0x3504f3u;  // m above sqrt(2)
    const float e = float(std::int32_t(bits >> 23) - 127 + std::int32_t(halve));
    const float f = float_of_bits(mantissa | (0x3f800000u - (halve << 23))) - 1.0f;
    const float f2 = f * f;
    // The polynomial by Estrin's scheme: shorter dependency chains than Horner's.
    const float f4 = f2 * f2;
    const float p01 = 3.3333331174e-1f - 2.4999993993e-1f * f, p23 = 2.0000714765e-1f - 1.6668057665e-1f * f;
    const float p45 = 1.4249322787e-1f - 1.2420140846e-1f * f, p67 = 1.1676998740e-1f - 1.1514610310e-1f * f;
    const float p = (p01 + p23 * f2) + (p45 + p67 * f2) * f4 + 7.0376836292e-2f * (f4 * f4);
    const float y = p * f * f2 - 2.12194440e-4f * e - 0.5f * f2;
    return (f + y) + 0.693359375f * e;
}

/// sin(pi t) and cos(pi t) for the t in [-1, 1) of an angle word (its value
/// as a signed integer times 2^-31): 2 t is split into the nearest whole
/// quarter turn q and a rest within an eighth of a turn, whose sine and
/// cosine polynomials are rotated by q.
struct SinCos {
    float sin, cos;
};
KOKKOS_INLINE_FUNCTION SinCos sincos_pi(std::uint32_t word)
{
    const float quarters = float(std::int32_t(word)) * 9.313225746e-10f;  // 2 t, in [-2, 2)
    const float nearest = (quarters + 12582912.0f) - 12582912.0f;        // rounded to the nearest integer
    const std::uint32_t q = std::uint32_t(std::int32_t(nearest));
    const float x = (quarters - nearest) * 1.5707963268f, x2 = x * x;
    const float s = x + x * x2 * (-1.6666654611e-1f + x2 * (8.3321608736e-3f + x2 * -1.9515295891e-4f));
    const float c = 1.0f - 0.5f * x2 +
                    x2 * x2 * (4.166664568298827e-2f + x2 * (-1.388731625493765e-3f + x2 * 2.443315711809948e-5f));
    // Odd quarter turns swap sine and cosine; the sign bits follow the quadrant.
    const std::uint32_t swap = 0u - (q & 1u), sb = bits_of_float(s), cb = bits_of_float(c);
    const std::uint32_t sin_bits = ((sb & ~swap) | (cb & swap)) ^ ((q & 2u) << 30);
    const std::uint32_t cos_bits = ((cb & ~swap) | (sb & swap)) ^ (((q + 1u) & 2u) << 30);
    return {float_of_bits(sin_bits), float_of_bits(cos_bits)};
}

/// Pairs i < n of words (angle[i], radius[i]) into the normal deviates
/// out[2 i] = r sin(pi t) and out[2 i + 1] = r cos(pi t), r = sqrt(-2 log u).
KOKKOS_FORCEINLINE_FUNCTION void box_muller(int n, const std::uint32_t* angle, const std::uint32_t* radius, float* out)
{
    for (int i = 0; i < n; ++i) {
        const float r = Kokkos::Experimental::sqrt(-2.0f * log_unit(radius_uniform(radius[i])));
        const SinCos sc = sincos_pi(angle[i]);
        out[2 * i] = r * sc.sin;
        out[2 * i + 1] = r * sc.cos;
    }
}

}  // namespace DuvIdoriv::detail

#endif
