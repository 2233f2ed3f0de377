// The single-precision exponential of many lanes at once, with the values of
// std::exp (the C library's expf) bit for bit where the library computes it
// with FMA: the mask kernels weigh every window sample by exponentials, and
// one library call per lane cost them a third of their time.
//
// On x86-64 the C library picks its FMA build of expf on processors with
// AVX2 and FMA. That build reduces x to k / 32 + r / 32 with
// k = round(32 x / ln 2), takes 2^(k / 32) from a table of 32 doubles and
// the exponent bits, and multiplies by a cubic in r evaluated in double
// with fused products; the lanes below do the same in the same order, four
// doubles at a time. Arguments of magnitude 88 and above, and those that are
// not numbers, go to std::exp one by one. Where the processor lacks AVX2
// or FMA the library computes otherwise, and `expLanesAvailable` is false:
// the callers keep std::exp there.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VM_EXP_LANES_FMA 1
#endif

namespace vm {

namespace exp_lanes_detail {

// The bits of 2^(i / 32) (correctly rounded) less i << 47, so that adding
// k << 47 for k = i mod 32 puts the whole part of k / 32 into the exponent.
inline constexpr std::uint64_t kPowers[32] = {
    0x3ff0000000000000ull, 0x3fefd9b0d3158574ull, 0x3fefb5586cf9890full, 0x3fef9301d0125b51ull, 0x3fef72b83c7d517bull,
    0x3fef54873168b9aaull, 0x3fef387a6e756238ull, 0x3fef1e9df51fdee1ull, 0x3fef06fe0a31b715ull, 0x3feef1a7373aa9cbull,
    0x3feedea64c123422ull, 0x3feece086061892dull, 0x3feebfdad5362a27ull, 0x3feeb42b569d4f82ull, 0x3feeab07dd485429ull,
    0x3feea47eb03a5585ull, 0x3feea09e667f3bcdull, 0x3fee9f75e8ec5f74ull, 0x3feea11473eb0187ull, 0x3feea589994cce13ull,
    0x3feeace5422aa0dbull, 0x3feeb737b0cdc5e5ull, 0x3feec49182a3f090ull, 0x3feed503b23e255dull, 0x3feee89f995ad3adull,
    0x3feeff76f2fb5e47ull, 0x3fef199bdd85529cull, 0x3fef3720dcef9069ull, 0x3fef5818dcfba487ull, 0x3fef7c97337b9b5full,
    0x3fefa4afa2a490daull, 0x3fefd0765b6e4540ull,
};

inline constexpr double kThirtyTwoOverLn2 = 0x1.71547652b82fep+0 * 32;
// 1.5 * 2^52: adding it rounds to a whole number, kept in the low bits.
inline constexpr double kRoundingShift = 0x1.8p+52;
inline constexpr double kCubic[3] = {0x1.c6af84b912394p-5 / 32 / 32 / 32, 0x1.ebfce50fac4f3p-3 / 32 / 32,
                                     0x1.62e42ff0c52d6p-1 / 32};
// The top twelve bits of 88.0f: at and above it the library takes its
// overflow, underflow and not-a-number paths.
inline constexpr std::int32_t kLargeTop = 0x42b;

} // namespace exp_lanes_detail

// True where expLanesFma may run and gives std::exp's values.
inline bool expLanesAvailable()
{
#if defined(VM_EXP_LANES_FMA)
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return available;
#else
    return false;
#endif
}

#if defined(VM_EXP_LANES_FMA)
// out[i] = std::exp(in[i]) for `count` lanes (a multiple of four), for code
// compiled for AVX2 and FMA that runs only where expLanesAvailable().
[[gnu::target("avx2,fma")]] inline void expLanesFma(const float* in, float* out, int count)
{
    using namespace exp_lanes_detail;
    const __m256d scale = _mm256_set1_pd(kThirtyTwoOverLn2), shift = _mm256_set1_pd(kRoundingShift);
    const __m256d c0 = _mm256_set1_pd(kCubic[0]), c1 = _mm256_set1_pd(kCubic[1]), c2 = _mm256_set1_pd(kCubic[2]);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256i low = _mm256_set1_epi64x(31);
    const __m128i topMask = _mm_set1_epi32(0x7ff), largeBelow = _mm_set1_epi32(kLargeTop - 1);
    for (int i = 0; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(in + i);
        const __m128i top = _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(x), 20), topMask);
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(top, largeBelow))) {
            for (int l = i; l < i + 4; ++l)
                out[l] = std::exp(in[l]);
            continue;
        }
        const __m256d xd = _mm256_cvtps_pd(x);
        const __m256d shifted = _mm256_fmadd_pd(scale, xd, shift);
        const __m256i k = _mm256_castpd_si256(shifted);
        const __m256d whole = _mm256_sub_pd(shifted, shift);
        const __m256d r = _mm256_fmsub_pd(scale, xd, whole);
        const __m256i power = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(kPowers),
                                                     _mm256_and_si256(k, low), 8);
        const __m256d s = _mm256_castsi256_pd(_mm256_add_epi64(power, _mm256_slli_epi64(k, 47)));
        const __m256d z = _mm256_fmadd_pd(c0, r, c1);
        const __m256d r2 = _mm256_mul_pd(r, r);
        const __m256d y = _mm256_fmadd_pd(z, r2, _mm256_fmadd_pd(c2, r, one));
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_mul_pd(y, s)));
    }
}
#endif

} // namespace vm
