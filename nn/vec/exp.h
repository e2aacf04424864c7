// float(exp(-x)) for a vector of floats, bit for bit what rounding the C
// library's double-precision exp to single precision gives, on every input.
//
// Each value is widened to double (exactly) and its exponential evaluated in
// double precision: n = round(t / ln 2), r = t - n ln 2 in two steps (the
// high part of ln 2 has enough trailing zero bits that n * high is exact),
// e^r by its Taylor series to r^11 (|r| <= 0.35: truncation below 2^-46
// relative), then scaled by 2^n through the exponent bits. The result lies
// within 2^-45 of the true value, and the C library's within 2^-52. Both
// results are therefore inside [v (1 - 2^-42), v (1 + 2^-42)] around our
// value v; when both ends of that interval round to the same float (rounding
// is monotonic), that float is the library's too. A lane whose interval
// straddles a rounding boundary (about one value in 2^18) is recomputed with
// the library's exp. tools/exp_check runs this over all 2^32 inputs.
//
// Outside [-89, 104] the input is clamped: exp(89) rounds to +inf and
// exp(-104) to +0 in single precision, as everything beyond them does. NaN
// passes through.
#pragma once
#include <cmath>
#include <cstdint>

#include "nn/vec/simd.h"

namespace fx::nn::FX_ISA_NS {
namespace {

#if defined(FX_ISA_AVX512)
using vd = __m512d;
using vi = __m512i;
inline vd dset1(double x) { return _mm512_set1_pd(x); }
inline vd dadd(vd a, vd b) { return _mm512_add_pd(a, b); }
inline vd dsub(vd a, vd b) { return _mm512_sub_pd(a, b); }
inline vd dmul(vd a, vd b) { return _mm512_mul_pd(a, b); }
inline vd dmax(vd a, vd b) { return _mm512_max_pd(a, b); }
inline vd dmin(vd a, vd b) { return _mm512_min_pd(a, b); }
inline vi dbits(vd a) { return _mm512_castpd_si512(a); }
inline vd dfrom(vi a) { return _mm512_castsi512_pd(a); }
inline vi iadd64(vi a, vi b) { return _mm512_add_epi64(a, b); }
inline vi ishl52(vi a) { return _mm512_slli_epi64(a, 52); }
inline vi iset1(int64_t x) { return _mm512_set1_epi64(x); }
inline vd widenLo(vf v) { return _mm512_cvtps_pd(_mm512_castps512_ps256(v)); }
inline vd widenHi(vf v) {
  return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
}
inline vf narrow(vd lo, vd hi) {
  const __m256 l = _mm512_cvtpd_ps(lo), h = _mm512_cvtpd_ps(hi);
  return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(l)), _mm256_castps_pd(h), 1));
}
// Lanes where a != b (neither is NaN here), or where x is NaN, as bits.
inline unsigned differ(vf a, vf b) { return _mm512_cmp_ps_mask(a, b, _CMP_NEQ_UQ); }
inline vf keepNaN(vf e, vf x) { return _mm512_mask_mov_ps(e, _mm512_cmp_ps_mask(x, x, _CMP_UNORD_Q), x); }
#elif defined(FX_ISA_AVX2)
using vd = __m256d;
using vi = __m256i;
inline vd dset1(double x) { return _mm256_set1_pd(x); }
inline vd dadd(vd a, vd b) { return _mm256_add_pd(a, b); }
inline vd dsub(vd a, vd b) { return _mm256_sub_pd(a, b); }
inline vd dmul(vd a, vd b) { return _mm256_mul_pd(a, b); }
inline vd dmax(vd a, vd b) { return _mm256_max_pd(a, b); }
inline vd dmin(vd a, vd b) { return _mm256_min_pd(a, b); }
inline vi dbits(vd a) { return _mm256_castpd_si256(a); }
inline vd dfrom(vi a) { return _mm256_castsi256_pd(a); }
inline vi iadd64(vi a, vi b) { return _mm256_add_epi64(a, b); }
inline vi ishl52(vi a) { return _mm256_slli_epi64(a, 52); }
inline vi iset1(int64_t x) { return _mm256_set1_epi64x(x); }
inline vd widenLo(vf v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
inline vd widenHi(vf v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
inline vf narrow(vd lo, vd hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1);
}
inline unsigned differ(vf a, vf b) {
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_NEQ_UQ)));
}
inline vf keepNaN(vf e, vf x) { return _mm256_blendv_ps(e, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q)); }
#else
using vd = __m128d;
using vi = __m128i;
inline vd dset1(double x) { return _mm_set1_pd(x); }
inline vd dadd(vd a, vd b) { return _mm_add_pd(a, b); }
inline vd dsub(vd a, vd b) { return _mm_sub_pd(a, b); }
inline vd dmul(vd a, vd b) { return _mm_mul_pd(a, b); }
inline vd dmax(vd a, vd b) { return _mm_max_pd(a, b); }
inline vd dmin(vd a, vd b) { return _mm_min_pd(a, b); }
inline vi dbits(vd a) { return _mm_castpd_si128(a); }
inline vd dfrom(vi a) { return _mm_castsi128_pd(a); }
inline vi iadd64(vi a, vi b) { return _mm_add_epi64(a, b); }
inline vi ishl52(vi a) { return _mm_slli_epi64(a, 52); }
inline vi iset1(int64_t x) { return _mm_set1_epi64x(x); }
inline vd widenLo(vf v) { return _mm_cvtps_pd(v); }
inline vd widenHi(vf v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
inline vf narrow(vd lo, vd hi) { return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)); }
inline unsigned differ(vf a, vf b) { return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpneq_ps(a, b))); }
inline vf keepNaN(vf e, vf x) {
  const vf nan = _mm_cmpunord_ps(x, x);
  return _mm_or_ps(_mm_and_ps(nan, x), _mm_andnot_ps(nan, e));
}
#endif

// e^t for t in [-104, 89] (already clamped), in double precision.
inline vd expClamped(vd t) {
  const vd magic = dset1(6755399441055744.0);  // 1.5 * 2^52: adding it rounds to an integer
  const vd k = dadd(dmul(t, dset1(1.4426950408889634)), magic);
  const vd n = dsub(k, magic);
  // ln 2 as a high part of 32 significant bits (n times it is exact for
  // |n| < 2^21) and the rest.
  const vd r = dsub(dsub(t, dmul(n, dset1(0.6931471803691238165))), dmul(n, dset1(1.9082149292705877e-10)));
  vd p = dset1(1.0 / 39916800.0);  // 1/11!
  p = dadd(dmul(p, r), dset1(1.0 / 3628800.0));
  p = dadd(dmul(p, r), dset1(1.0 / 362880.0));
  p = dadd(dmul(p, r), dset1(1.0 / 40320.0));
  p = dadd(dmul(p, r), dset1(1.0 / 5040.0));
  p = dadd(dmul(p, r), dset1(1.0 / 720.0));
  p = dadd(dmul(p, r), dset1(1.0 / 120.0));
  p = dadd(dmul(p, r), dset1(1.0 / 24.0));
  p = dadd(dmul(p, r), dset1(1.0 / 6.0));
  p = dadd(dmul(p, r), dset1(0.5));
  p = dadd(dmul(p, r), dset1(1.0));
  p = dadd(dmul(p, r), dset1(1.0));
  // The low bits of k hold n; n + 1023 shifted into the exponent field is 2^n.
  const vd scale = dfrom(ishl52(iadd64(dbits(k), iset1(1023))));
  return dmul(p, scale);
}

// The two ends of the interval around e^t, rounded to single precision.
inline void expBracket(vd t, vd& below, vd& above) {
  const vd v = expClamped(dmin(dmax(t, dset1(-104.0)), dset1(89.0)));
  below = dmul(v, dset1(1.0 - 0x1p-42));
  above = dmul(v, dset1(1.0 + 0x1p-42));
}

// float(exp(-(double)x)) per lane. Lanes near a rounding boundary are
// recomputed with the library's exp; `slow` counts them.
inline vf negExp(vf x, int64_t& slow) {
  const vf negX = vmul(x, vset1(-1.0f));  // exact
  vd lo0, hi0, lo1, hi1;
  expBracket(widenLo(negX), lo0, hi0);
  expBracket(widenHi(negX), lo1, hi1);
  const vf below = narrow(lo0, lo1), above = narrow(hi0, hi1);
  vf e = keepNaN(below, x);
  unsigned unsure = differ(below, above);
  if (unsure) {
    alignas(64) float xs[kLanes], es[kLanes];
    vstore(xs, x);
    vstore(es, e);
    for (; unsure; unsure &= unsure - 1) {
      const int l = __builtin_ctz(unsure);
      es[l] = static_cast<float>(std::exp(-static_cast<double>(xs[l])));
      ++slow;
    }
    e = vload(es);
  }
  return e;
}

// The Sigmoid of the reference: 1 / (e + 1), NaN made canonical.
inline vf vsigmoid(vf x, int64_t& slow) {
  const vf one = vset1(1.0f);
  return vcanonicalNaN(vdiv(one, vadd(negExp(x, slow), one)));
}

}  // namespace
}  // namespace fx::nn::FX_ISA_NS
