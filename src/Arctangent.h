#pragma once

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace korvel
{
// atan t ≈ t + t·z·P(z), z = t², for |t| ≤ tan π/8: a least-squares fit on Chebyshev nodes to the
// Taylor series; its relative error is below 3.1e-12 there.
inline constexpr double atanPolynomial[] = { -0.33333333331493314, 0.1999999894421361, -0.14285614324952955,
                                             0.11107539930343992, -0.09029484392554557, 0.07137909300830797,
                                             -0.04048228026065097 };
inline constexpr double tanEighthPi = 0.41421356237309503, tanThreeEighthsPi = 2.414213562373095;
inline constexpr double quarterPi = 0.78539816339744828, halfPi = 1.5707963267948966;

// The arctangent of one value as arctangents() computes it, for the samples left over.
inline float arctangent (float x) noexcept
{
    const double a = std::fabs ((double) x);
    const bool big = a > tanThreeEighthsPi, middle = a > tanEighthPi;
    const double t = big ? -1.0 / a : middle ? (a - 1.0) / (a + 1.0)
                                             : a;
    const double base = big ? halfPi : middle ? quarterPi
                                              : 0.0;
    const double z = t * t;
    double p = atanPolynomial[6];
    for (int k = 5; k >= 0; --k)
        p = p * z + atanPolynomial[k];
    return (float) std::copysign (base + (t + t * z * p), (double) x);
}

// y[i] = atan x[i], within one unit in the last place of the exact value (as std::atan's),
// computed in double precision two at a time: the reduction of |x| to |t| ≤ tan π/8 by
// atan x = π/4 + atan ((x - 1)/(x + 1)) or π/2 + atan (-1/x), then the polynomial. An infinity
// gives ±π/2, a NaN a NaN; x and y may be the same array.
inline void arctangents (const float* x, float* y, int n) noexcept
{
    int i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    const auto sign = _mm_set1_pd (-0.0), one = _mm_set1_pd (1.0);
    const auto select = [] (__m128d mask, __m128d a, __m128d b) { return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b)); };
    const auto atan2x = [&] (__m128d v) {
        const auto a = _mm_andnot_pd (sign, v);
        const auto big = _mm_cmpgt_pd (a, _mm_set1_pd (tanThreeEighthsPi));
        const auto middle = _mm_cmpgt_pd (a, _mm_set1_pd (tanEighthPi));
        const auto numerator = select (big, _mm_set1_pd (-1.0), select (middle, _mm_sub_pd (a, one), a));
        const auto denominator = select (big, a, select (middle, _mm_add_pd (a, one), one));
        const auto t = _mm_div_pd (numerator, denominator);
        const auto base = select (big, _mm_set1_pd (halfPi), _mm_and_pd (middle, _mm_set1_pd (quarterPi)));
        const auto z = _mm_mul_pd (t, t);
        auto p = _mm_set1_pd (atanPolynomial[6]);
        for (int k = 5; k >= 0; --k)
            p = _mm_add_pd (_mm_mul_pd (p, z), _mm_set1_pd (atanPolynomial[k]));
        const auto r = _mm_add_pd (base, _mm_add_pd (t, _mm_mul_pd (_mm_mul_pd (t, z), p)));
        return _mm_or_pd (r, _mm_and_pd (v, sign));
    };
    for (; i + 4 <= n; i += 4)
    {
        const auto v = _mm_loadu_ps (x + i);
        const auto low = _mm_cvtpd_ps (atan2x (_mm_cvtps_pd (v)));
        const auto high = _mm_cvtpd_ps (atan2x (_mm_cvtps_pd (_mm_movehl_ps (v, v))));
        _mm_storeu_ps (y + i, _mm_movelh_ps (low, high));
    }
#elif defined(__ARM_NEON) && defined(__aarch64__)
    const auto one = vdupq_n_f64 (1.0);
    const auto atan2x = [&] (float64x2_t v) {
        const auto a = vabsq_f64 (v);
        const auto big = vcgtq_f64 (a, vdupq_n_f64 (tanThreeEighthsPi));
        const auto middle = vcgtq_f64 (a, vdupq_n_f64 (tanEighthPi));
        const auto numerator = vbslq_f64 (big, vdupq_n_f64 (-1.0), vbslq_f64 (middle, vsubq_f64 (a, one), a));
        const auto denominator = vbslq_f64 (big, a, vbslq_f64 (middle, vaddq_f64 (a, one), one));
        const auto t = vdivq_f64 (numerator, denominator);
        const auto base = vbslq_f64 (big, vdupq_n_f64 (halfPi), vbslq_f64 (middle, vdupq_n_f64 (quarterPi), vdupq_n_f64 (0.0)));
        const auto z = vmulq_f64 (t, t);
        auto p = vdupq_n_f64 (atanPolynomial[6]);
        for (int k = 5; k >= 0; --k)
            p = vaddq_f64 (vmulq_f64 (p, z), vdupq_n_f64 (atanPolynomial[k]));
        const auto r = vaddq_f64 (base, vaddq_f64 (t, vmulq_f64 (vmulq_f64 (t, z), p)));
        // The sign of v on the magnitude r.
        return vbslq_f64 (vdupq_n_u64 (0x8000000000000000ull), v, r);
    };
    for (; i + 4 <= n; i += 4)
    {
        const auto v = vld1q_f32 (x + i);
        const auto low = vcvt_f32_f64 (atan2x (vcvt_f64_f32 (vget_low_f32 (v))));
        const auto high = vcvt_f32_f64 (atan2x (vcvt_high_f64_f32 (v)));
        vst1q_f32 (y + i, vcombine_f32 (low, high));
    }
#endif
    for (; i < n; ++i)
        y[i] = arctangent (x[i]);
}
} // namespace korvel
