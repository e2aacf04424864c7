// Thin vector layer for the kernel builds. Exactly one of FX_ISA_SSE2,
// FX_ISA_AVX2, FX_ISA_AVX512 is defined by the build of each vector kernel
// file; FX_ISA_NS names the namespace that keeps each build's code apart.
//
// Only operations whose lanes round exactly like the scalar ones are offered:
// separate multiply and add (never fused), IEEE division, and max/min in the
// operand order that reproduces the scalar comparisons (the second operand is
// returned when either is NaN).
#pragma once
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#if defined(FX_ISA_AVX512)
#define FX_ISA_NS avx512
#elif defined(FX_ISA_AVX2)
#define FX_ISA_NS avx2
#elif defined(FX_ISA_SSE2)
#define FX_ISA_NS sse2
#else
#error "kernel build without an instruction-set macro"
#endif

namespace fx::nn::FX_ISA_NS {

#if defined(FX_ISA_AVX512)
using vf = __m512;
constexpr int kLanes = 16;
using Mask = __mmask16;
inline Mask maskFor(int n) { return static_cast<Mask>((1u << n) - 1u); }
inline vf vload(const float* p) { return _mm512_loadu_ps(p); }
inline vf vload(const float* p, Mask m) { return _mm512_maskz_loadu_ps(m, p); }
inline void vstore(float* p, vf v) { _mm512_storeu_ps(p, v); }
inline void vstore(float* p, vf v, Mask m) { _mm512_mask_storeu_ps(p, m, v); }
// Half a vector (8 lanes) for a last group of exactly 8 channels: cheaper
// than a masked whole vector (where the CPU splits 512-bit operations in two
// it costs half; the 24-channel convolutions ran 10-30 % faster so on a
// CPU that does not).
constexpr bool kHalfVectors = true;
using vh = __m256;
inline vh hload(const float* p) { return _mm256_loadu_ps(p); }
inline void hstore(float* p, vh v) { _mm256_storeu_ps(p, v); }
inline vh hlow(vf v) { return _mm512_castps512_ps256(v); }
inline vh hadd(vh a, vh b) { return _mm256_add_ps(a, b); }
inline vh hmul(vh a, vh b) { return _mm256_mul_ps(a, b); }
inline vf hwiden(vh v) { return _mm512_zextps256_ps512(v); }  // upper lanes zero
inline vf vset1(float x) { return _mm512_set1_ps(x); }
inline vf vadd(vf a, vf b) { return _mm512_add_ps(a, b); }
inline vf vmul(vf a, vf b) { return _mm512_mul_ps(a, b); }
inline vf vdiv(vf a, vf b) { return _mm512_div_ps(a, b); }
inline vf vmax(vf a, vf b) { return _mm512_max_ps(a, b); }  // a > b ? a : b
inline vf vmin(vf a, vf b) { return _mm512_min_ps(a, b); }  // a < b ? a : b
inline vf vcanonicalNaN(vf v) {
  return _mm512_mask_mov_ps(v, _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q), _mm512_set1_ps(__builtin_nanf("")));
}
// p[0], p[stride], p[2 stride], ... in lanes 0, 1, 2, ...
inline vf vloadStrided(const float* p, int32_t stride) {
  const __m512i lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm512_i32gather_ps(_mm512_mullo_epi32(lane, _mm512_set1_epi32(stride)), p, 4);
}
// dst[c * kLanes + r] = src[r * stride + c] for a kLanes x kLanes block.
inline void vtransposeBlock(const float* src, int64_t stride, float* dst) {
  __m512 r[16], t[16];
  for (int i = 0; i < 16; ++i) r[i] = _mm512_loadu_ps(src + i * stride);
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
  }
  for (int i = 0; i < 16; i += 4) {
    r[i] = _mm512_shuffle_ps(t[i], t[i + 2], 0x44);
    r[i + 1] = _mm512_shuffle_ps(t[i], t[i + 2], 0xEE);
    r[i + 2] = _mm512_shuffle_ps(t[i + 1], t[i + 3], 0x44);
    r[i + 3] = _mm512_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
  }
  // 128-bit lane k of r[4q + j] now holds column 4k + j of rows 4q..4q+3.
  for (int j = 0; j < 4; ++j) {
    t[j] = _mm512_shuffle_f32x4(r[j], r[4 + j], 0x88);
    t[4 + j] = _mm512_shuffle_f32x4(r[j], r[4 + j], 0xDD);
    t[8 + j] = _mm512_shuffle_f32x4(r[8 + j], r[12 + j], 0x88);
    t[12 + j] = _mm512_shuffle_f32x4(r[8 + j], r[12 + j], 0xDD);
  }
  for (int j = 0; j < 4; ++j) {
    _mm512_storeu_ps(dst + j * 16, _mm512_shuffle_f32x4(t[j], t[8 + j], 0x88));
    _mm512_storeu_ps(dst + (4 + j) * 16, _mm512_shuffle_f32x4(t[4 + j], t[12 + j], 0x88));
    _mm512_storeu_ps(dst + (8 + j) * 16, _mm512_shuffle_f32x4(t[j], t[8 + j], 0xDD));
    _mm512_storeu_ps(dst + (12 + j) * 16, _mm512_shuffle_f32x4(t[4 + j], t[12 + j], 0xDD));
  }
}
// a0 b0 a1 b1 ... : the first half of the lanes in lo, the second in hi.
inline void vinterleave(vf a, vf b, vf& lo, vf& hi) {
  lo = _mm512_permutex2var_ps(a, _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0), b);
  hi = _mm512_permutex2var_ps(a, _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8), b);
}
#elif defined(FX_ISA_AVX2)
using vf = __m256;
constexpr int kLanes = 8;
using Mask = __m256i;
inline Mask maskFor(int n) {
  static const int32_t bits[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + 8 - n));
}
inline vf vload(const float* p) { return _mm256_loadu_ps(p); }
inline vf vload(const float* p, Mask m) { return _mm256_maskload_ps(p, m); }
inline void vstore(float* p, vf v) { _mm256_storeu_ps(p, v); }
inline void vstore(float* p, vf v, Mask m) { _mm256_maskstore_ps(p, m, v); }
// No narrower vectors here: the names exist so that shared code compiles.
constexpr bool kHalfVectors = false;
using vh = vf;
inline vh hload(const float* p) { return vload(p); }
inline void hstore(float* p, vh v) { vstore(p, v); }
inline vh hlow(vf v) { return v; }
inline vh hadd(vh a, vh b) { return _mm256_add_ps(a, b); }
inline vh hmul(vh a, vh b) { return _mm256_mul_ps(a, b); }
inline vf hwiden(vh v) { return v; }
inline vf vset1(float x) { return _mm256_set1_ps(x); }
inline vf vadd(vf a, vf b) { return _mm256_add_ps(a, b); }
inline vf vmul(vf a, vf b) { return _mm256_mul_ps(a, b); }
inline vf vdiv(vf a, vf b) { return _mm256_div_ps(a, b); }
inline vf vmax(vf a, vf b) { return _mm256_max_ps(a, b); }
inline vf vmin(vf a, vf b) { return _mm256_min_ps(a, b); }
inline vf vcanonicalNaN(vf v) {
  return _mm256_blendv_ps(v, _mm256_set1_ps(__builtin_nanf("")), _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
}
inline vf vloadStrided(const float* p, int32_t stride) {
  const __m256i lane = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  return _mm256_i32gather_ps(p, _mm256_mullo_epi32(lane, _mm256_set1_epi32(stride)), 4);
}
inline void vtransposeBlock(const float* src, int64_t stride, float* dst) {
  __m256 r[8], t[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(src + i * stride);
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    r[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
    r[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xEE);
    r[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
    r[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
  }
  for (int j = 0; j < 4; ++j) {
    _mm256_storeu_ps(dst + j * 8, _mm256_permute2f128_ps(r[j], r[4 + j], 0x20));
    _mm256_storeu_ps(dst + (4 + j) * 8, _mm256_permute2f128_ps(r[j], r[4 + j], 0x31));
  }
}
inline void vinterleave(vf a, vf b, vf& lo, vf& hi) {
  const vf l = _mm256_unpacklo_ps(a, b), h = _mm256_unpackhi_ps(a, b);  // a0 b0 a1 b1 | a4 b4 a5 b5, a2 b2 ...
  lo = _mm256_permute2f128_ps(l, h, 0x20);
  hi = _mm256_permute2f128_ps(l, h, 0x31);
}
#else
using vf = __m128;
constexpr int kLanes = 4;
using Mask = int;  // number of leading lanes
inline Mask maskFor(int n) { return n; }
inline vf vload(const float* p) { return _mm_loadu_ps(p); }
inline vf vload(const float* p, Mask n) {
  float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::memcpy(t, p, sizeof(float) * static_cast<unsigned>(n));
  return _mm_loadu_ps(t);
}
inline void vstore(float* p, vf v) { _mm_storeu_ps(p, v); }
inline void vstore(float* p, vf v, Mask n) {
  float t[4];
  _mm_storeu_ps(t, v);
  std::memcpy(p, t, sizeof(float) * static_cast<unsigned>(n));
}
// No narrower vectors here: the names exist so that shared code compiles.
constexpr bool kHalfVectors = false;
using vh = vf;
inline vh hload(const float* p) { return vload(p); }
inline void hstore(float* p, vh v) { vstore(p, v); }
inline vh hlow(vf v) { return v; }
inline vh hadd(vh a, vh b) { return _mm_add_ps(a, b); }
inline vh hmul(vh a, vh b) { return _mm_mul_ps(a, b); }
inline vf hwiden(vh v) { return v; }
inline vf vset1(float x) { return _mm_set1_ps(x); }
inline vf vadd(vf a, vf b) { return _mm_add_ps(a, b); }
inline vf vmul(vf a, vf b) { return _mm_mul_ps(a, b); }
inline vf vdiv(vf a, vf b) { return _mm_div_ps(a, b); }
inline vf vmax(vf a, vf b) { return _mm_max_ps(a, b); }
inline vf vmin(vf a, vf b) { return _mm_min_ps(a, b); }
inline vf vcanonicalNaN(vf v) {
  const vf nan = _mm_cmpunord_ps(v, v);
  return _mm_or_ps(_mm_and_ps(nan, _mm_set1_ps(__builtin_nanf(""))), _mm_andnot_ps(nan, v));
}
inline vf vloadStrided(const float* p, int32_t stride) {
  return _mm_set_ps(p[3 * stride], p[2 * stride], p[stride], p[0]);
}
inline void vtransposeBlock(const float* src, int64_t stride, float* dst) {
  vf r0 = _mm_loadu_ps(src), r1 = _mm_loadu_ps(src + stride), r2 = _mm_loadu_ps(src + 2 * stride),
     r3 = _mm_loadu_ps(src + 3 * stride);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  _mm_storeu_ps(dst, r0);
  _mm_storeu_ps(dst + 4, r1);
  _mm_storeu_ps(dst + 8, r2);
  _mm_storeu_ps(dst + 12, r3);
}
inline void vinterleave(vf a, vf b, vf& lo, vf& hi) {
  lo = _mm_unpacklo_ps(a, b);
  hi = _mm_unpackhi_ps(a, b);
}
#endif

inline vf vzero() { return vset1(0.0f); }

// The fused activations of the scalar definition: relu maps NaN to 0,
// relu6 lets NaN through; NaN leaves as the one quiet NaN (canonicalNaN).
inline vf vactivate(vf v, int32_t activation) {
  if (activation == 1) return vmax(v, vzero());
  if (activation == 2) v = vmin(vset1(6.0f), vmax(vzero(), v));
  return vcanonicalNaN(v);
}

}  // namespace fx::nn::FX_ISA_NS
