// Written from the documented look, not from the shader: plain float maths
// in the order the documentation states it.
#include "tests/support/lcd_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

namespace lcdref {

namespace {

using Vec3 = std::array<float, 3>;

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
float lerp(float x, float y, float a) { return x * (1.0f - a) + y * a; }  // GLSL mix
// GLSL smoothstep: a clamped Hermite ramp from 0 at e0 to 1 at e1; e1 must differ from e0.
float smoothstepf(float e0, float e1, float x) {
  float t = clampf((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
// The weights sum to 1, so white gives luma 1 and a luma error is never larger than the largest
// channel error.
float luma(const Vec3& c) { return c[0] * 0.2126f + c[1] * 0.7152f + c[2] * 0.0722f; }

// Un-premultiplies; alpha at or below 0.0001 gives black instead of dividing by a value near zero.
Vec3 straight(const std::array<float, 4>& c) {
  if (c[3] > 0.0001f) return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
  return {0.0f, 0.0f, 0.0f};
}

// Bound of the luma error of one un-premultiplied read when each channel of
// the filtered value may be off by d.
float lumaErrorBound(const std::array<float, 4>& c, float d) {
  if (c[3] == 0.0f) return 0.0f;  // only zeros were filtered: exact anywhere
  if (c[3] - d <= 0.0001f) return 2.0f;  // may fall either side of the alpha cut
  const Vec3 rgb = straight(c);
  const float top = std::max({rgb[0], rgb[1], rgb[2], 0.0f});
  // An error of d in both a channel and alpha moves c/a by at most d(1 + c/a)/(a − d). Example: a
  // = 0.5, brightest straight channel 1, d = 2/255 gives about 0.0319.
  return d * (1.0f + top) / (c[3] - d);
}

// One auto-level sample: straight luma and its error bound.
struct Sample {
  float luma;
  float bound;
};

// The source at an output position: clamped to the output, scaled into the
// used part of the texture.
std::array<float, 4> source(const InputTexture& in, float u, float v) {
  // Clamps to [0, 1] and then scales into the used part, so padding texels enter only through the
  // filter's footprint at the used part's edge.
  return sampleLinear(in.texels, clampf(u, 0.0f, 1.0f) * in.maxU, clampf(v, 0.0f, 1.0f) * in.maxV);
}

struct Preset {
  Vec3 backlight;
  Vec3 ink;
};

// Any index other than 1 to 4 falls to the default pair; the caller rounds settings.screen to the
// nearest index.
Preset preset(int k) {
  switch (k) {
    case 1: return {{0.62f, 0.66f, 0.60f}, {0.10f, 0.12f, 0.12f}};
    case 2: return {{0.22f, 0.48f, 0.86f}, {0.02f, 0.05f, 0.20f}};
    case 3: return {{0.95f, 0.62f, 0.12f}, {0.25f, 0.08f, 0.02f}};
    case 4: return {{0.06f, 0.03f, 0.02f}, {1.0f, 0.45f, 0.05f}};
    default: return {{0.150f, 0.385f, 0.300f}, {0.030f, 0.118f, 0.190f}};
  }
}

constexpr int kBayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

// Everything the look decides about one output pixel.
struct PixelLook {
  float rgba[4];  // composited output
  int cellX, cellY;
  float luma, threshold;
  uint8_t fragile;
};

// Models one pixel: the output is divided into cells, and each cell is lit or dark depending on
// whether the mean luma of its four taps is at or below a dithered threshold. The result is then
// coloured from the preset, grid gaps and stripes, and mixed over the source. Along the way it
// records why a GPU may legitimately disagree.
PixelLook lookAt(const InputTexture& in, const LookSettings& s, int w, int h, int x, int y, LevelTexel level,
                 const Tolerance& tol) {
  PixelLook r{};
  const float resX = float(w), resY = float(h);
  const float u = (float(x) + 0.5f) / resX, v = (float(y) + 0.5f) / resY;
  const float pxX = u * resX, pxY = v * resY;
  const float unit = std::min(resX, resY) / 1080.0f;
  const float a = source(in, u, v)[3];
  // Cell size scales with the smaller output side over 1080. Example: pixelSize 0.45 on a 1920 ×
  // 1080 output gives ps = 2 + 22 × 0.2025 = 6.455 pixels.
  const float ps = lerp(2.0f, 24.0f, s.pixelSize * s.pixelSize) * unit;
  const float qx = pxX / ps, qy = pxY / ps;
  const float cellX = std::floor(qx), cellY = std::floor(qy);
  const float cu = (cellX + 0.5f) * ps / resX, cv = (cellY + 0.5f) * ps / resY;
  // The four taps sit a quarter cell from the centre along both diagonals.
  const float ou = 0.25f * ps / resX, ov = 0.25f * ps / resY;
  const std::array<float, 4> taps[4] = {source(in, cu + ou, cv + ov), source(in, cu - ou, cv - ov),
                                         source(in, cu + ou, cv - ov), source(in, cu - ou, cv + ov)};
  const float l = 0.25f * (luma(straight(taps[0])) + luma(straight(taps[1])) + luma(straight(taps[2])) +
                           luma(straight(taps[3])));
  float lBound = 0.0f;
  for (const auto& t : taps) lBound += 0.25f * lumaErrorBound(t, tol.sample);
  // Since pxX and pxY are non-negative, masking with 3 gives the cell's column and row modulo 4.
  const int bx = int(cellX) & 3, by = int(cellY) & 3;

  // Level 0 gives a cut of 0.6 and level 1 gives 0.05; the default 0.73 gives 0.1985.
  float cut = lerp(0.6f, 0.05f, s.level);
  if (s.autoLevel > 0.5f) {
    const float spread = level.high - level.low;
    // The cut is mapped linearly into the measured low..high range, and smoothstep of the spread
    // blends this in only as the spread grows from 0.05 to 0.25, so a flat frame keeps the plain
    // cut.
    const float ca = level.low + (cut - 0.040f) / 0.563f * spread;
    cut = lerp(cut, ca, smoothstepf(0.05f, 0.25f, spread));
  }
  const float th = cut + ((float(kBayer[by * 4 + bx]) + 0.5f) / 16.0f - 0.5f) * s.dither * 0.5f;
  // Ink where the cell is at or darker than its threshold; invert swaps the two states.
  float on = l <= th ? 1.0f : 0.0f;
  if (s.invert > 0.5f) on = 1.0f - on;

  const Preset p = preset(int(s.screen + 0.5f));
  const float du = u - 0.5f, dv = v - 0.5f;
  // Vignette: 1.04 at the centre, falling to about 0.969 at a corner (distance 0.707).
  const float shade = 0.94f + 0.10f * (1.0f - std::sqrt(du * du + dv * dv));
  const float gx = qx - cellX, gy = qy - cellY;
  // A gap is the far part of the cell in either axis; grid 0.35 gives a band of 0.902, so the last
  // 9.8 % of a cell is gap.
  const float band = 1.0f - 0.14f * s.grid * 2.0f;
  const float gap = std::max(gx, gy) >= band ? 1.0f : 0.0f;

  const float per = std::max(2.0f, resY / 640.0f);
  // Period in pixels is max(2, height/640), so 2 px for outputs up to 1280 high; the stripe
  // follows pxX.
  const float stripe = 0.5f + 0.5f * float(std::cos(6.2831853 * double(pxX) / double(per)));
  const float scan = 1.0f - s.scanlines * 0.22f * stripe;

  float look[4];
  for (int c = 0; c < 3; ++c) {
    const float bg = p.backlight[c] * shade;
    // Lit pixels take the ink, 55 % less of it in gaps. Dark gap pixels brighten toward 1.06 ×
    // backlight. The result is scaled by scan and alpha to stay premultiplied.
    float pix = lerp(bg, p.ink[c], on * (1.0f - gap * 0.55f));
    pix = lerp(pix, bg * 1.06f, gap * s.grid * (1.0f - on) * 0.6f);
    look[c] = pix * scan * a;
  }
  look[3] = a;

  const std::array<float, 4> src = source(in, u, v);
  const float m = clampf(s.mix, 0.0f, 1.0f);
  // Only the look is clamped to [0, 1] before mixing; the source value enters as filtered.
  for (int c = 0; c < 4; ++c) r.rgba[c] = lerp(src[c], clampf(look[c], 0.0f, 1.0f), m);

  r.cellX = int(cellX);
  r.cellY = int(cellY);
  r.luma = l;
  r.threshold = th;
  r.fragile = kStable;
  // Only pixels the look reaches can differ because of it.
  if (a > 0.0f && m > 0.0f) {
    // Near the threshold when the gap between luma and threshold is within the propagated read
    // error plus tol.luma.
    if (std::fabs(l - th) <= lBound + tol.luma) r.fragile |= kNearThreshold;
    // Distance from qx and qy to the nearest integer, in cells; near a boundary, a slightly
    // different position may land the pixel in the neighbouring cell.
    const float ex = std::fabs(qx - std::nearbyint(qx)), ey = std::fabs(qy - std::nearbyint(qy));
    if (std::min(ex, ey) <= tol.position) r.fragile |= kNearCellEdge;
    if (s.grid > 0.0f && std::fabs(std::max(gx, gy) - band) <= tol.position) r.fragile |= kNearGridEdge;
  }
  return r;
}

}  // namespace

Image quantize8(const Image& image) {
  Image out = image;
  // Values are clamped first, so anything outside [0, 1] becomes exactly 0 or 1.
  for (float& v : out.rgba) v = std::nearbyint(clampf(v, 0.0f, 1.0f) * 255.0f) / 255.0f;
  return out;
}

std::vector<uint8_t> toRGBA8(const Image& image) {
  std::vector<uint8_t> bytes(image.rgba.size());
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(std::nearbyint(clampf(image.rgba[i], 0.0f, 1.0f) * 255.0f));
  return bytes;
}

Image fromRGBA8(const uint8_t* bytes, int width, int height) {
  Image out(width, height);
  for (size_t i = 0; i < out.rgba.size(); ++i) out.rgba[i] = float(bytes[i]) / 255.0f;
  return out;
}

InputTexture wholeTexture(const Image& picture) { return InputTexture{picture, 1.0f, 1.0f}; }

// Texels outside the picture take fill. A 100 × 50 picture in a 256 × 256 texture gives maxU =
// 0.390625 and maxV = 0.1953125.
InputTexture padTexture(const Image& picture, int hardwareWidth, int hardwareHeight, std::array<float, 4> fill) {
  InputTexture t;
  t.texels = Image(hardwareWidth, hardwareHeight);
  for (int y = 0; y < hardwareHeight; ++y)
    for (int x = 0; x < hardwareWidth; ++x) {
      float* d = t.texels.at(x, y);
      const float* s = (x < picture.width && y < picture.height) ? picture.at(x, y) : fill.data();
      std::copy(s, s + 4, d);
    }
  t.maxU = float(picture.width) / float(hardwareWidth);
  t.maxV = float(picture.height) / float(hardwareHeight);
  return t;
}

std::array<float, 4> sampleLinear(const Image& tex, float s, float t) {
  // GL: u = s * width - 1/2; blend texels floor(u) and floor(u) + 1, each
  // index clamped to the texture (clamp to edge).
  const float u = s * float(tex.width) - 0.5f, v = t * float(tex.height) - 0.5f;
  const float fu = std::floor(u), fv = std::floor(v);
  const float au = u - fu, av = v - fv;
  // Example: s = 0 gives u = −0.5, fu = −1 and au = 0.5, and both indices clamp to 0, so the edge
  // texel is returned unblended.
  const int i0 = std::clamp(int(fu), 0, tex.width - 1), i1 = std::clamp(int(fu) + 1, 0, tex.width - 1);
  const int j0 = std::clamp(int(fv), 0, tex.height - 1), j1 = std::clamp(int(fv) + 1, 0, tex.height - 1);
  std::array<float, 4> r{};
  for (int c = 0; c < 4; ++c) {
    const float bottom = tex.at(i0, j0)[c] * (1.0f - au) + tex.at(i1, j0)[c] * au;
    const float top = tex.at(i0, j1)[c] * (1.0f - au) + tex.at(i1, j1)[c] * au;
    r[c] = bottom * (1.0f - av) + top * av;
  }
  return r;
}

namespace {

// Quantises the magnitude to a multiple of 2^(e−11). For 0.3, frexp gives e = −1 and a step of
// 2^−12; 0.3 × 4096 = 1228.8, which becomes 1229/4096 ≈ 0.300049 when rounded or 1228/4096 ≈
// 0.299805 when truncated.
float toHalf(float value, bool truncate) {
  // Zero, infinities and NaN are returned unchanged.
  if (value == 0.0f || !std::isfinite(value)) return value;
  const float mag = std::fabs(value);
  int e = 0;
  std::frexp(mag, &e);  // mag = m * 2^e, m in [0.5, 1)
  // 11 significant bits for normal halves; subnormals share the 2^-24 step.
  const int quantumExp = std::max(e - 11, -24);
  const float scaled = std::ldexp(mag, -quantumExp);
  float q = std::ldexp(truncate ? std::trunc(scaled) : std::nearbyint(scaled), quantumExp);
  // Past the largest finite half, rounding overflows to infinity while truncation stops at 65504.
  if (q > 65504.0f) q = truncate ? 65504.0f : INFINITY;
  return std::copysign(q, value);
}

}  // namespace

float roundToHalf(float value) { return toHalf(value, false); }

float truncateToHalf(float value) { return toHalf(value, true); }

LookResult renderLook(const InputTexture& input, const LookSettings& settings, int outWidth, int outHeight,
                      LevelTexel level, Tolerance tolerance) {
  LookResult r;
  r.image = Image(outWidth, outHeight);
  // Pixels are keyed by cellY × 65536 + cellX so that sets can count distinct cells.
  r.fragile.assign(size_t(outWidth) * size_t(outHeight), kStable);
  r.cell.assign(size_t(outWidth) * size_t(outHeight), 0);
  std::set<int32_t> all, nearCut;
  for (int y = 0; y < outHeight; ++y)
    for (int x = 0; x < outWidth; ++x) {
      const PixelLook p = lookAt(input, settings, outWidth, outHeight, x, y, level, tolerance);
      const size_t i = size_t(y) * size_t(outWidth) + size_t(x);
      std::copy(p.rgba, p.rgba + 4, r.image.at(x, y));
      r.fragile[i] = p.fragile;
      r.cell[i] = p.cellY * 65536 + p.cellX;
      all.insert(r.cell[i]);
      if (p.fragile & kNearThreshold) nearCut.insert(r.cell[i]);
    }
  // Counts cells with at least one near-threshold pixel, not pixels.
  r.fragileCells = int(nearCut.size());
  r.cells = int(all.size());
  return r;
}

std::vector<Cell> cellsNearThreshold(const InputTexture& input, const LookSettings& settings, int outWidth,
                                     int outHeight, LevelTexel level, Tolerance tol) {
  std::set<std::pair<int, int>> seen;
  std::vector<Cell> out;
  for (int y = 0; y < outHeight; ++y)
    for (int x = 0; x < outWidth; ++x) {
      const PixelLook p = lookAt(input, settings, outWidth, outHeight, x, y, level, tol);
      // insert reports false for a cell already listed, so each cell appears once, with the luma
      // and threshold of its first pixel in scan order (bottom row first).
      if ((p.fragile & kNearThreshold) && seen.insert({p.cellX, p.cellY}).second)
        out.push_back(Cell{p.cellX, p.cellY, p.luma, p.threshold});
    }
  return out;
}

Comparison compareRGBA8(const uint8_t* actual, const LookResult& expected, int tolerance) {
  Comparison c;
  std::set<int32_t> flipped;
  const Image& e = expected.image;
  c.pixels = e.width * e.height;
  for (int y = 0; y < e.height; ++y)
    for (int x = 0; x < e.width; ++x) {
      const size_t i = size_t(y) * size_t(e.width) + size_t(x);
      int diff = 0;
      for (int ch = 0; ch < 4; ++ch) {
        // Expected bytes are rounded as toRGBA8 rounds them; diff is the largest channel
        // difference of the pixel.
        const int want = int(std::nearbyint(clampf(e.rgba[i * 4 + ch], 0.0f, 1.0f) * 255.0f));
        diff = std::max(diff, std::abs(int(actual[i * 4 + ch]) - want));
      }
      const bool fragile = expected.fragile[i] != kStable;
      if (fragile) ++c.fragile;
      // A pixel within tolerance only feeds maxStableDiff, and only if it is stable. A pixel
      // beyond tolerance marks its cell as flipped, whether fragile or not.
      if (diff <= tolerance) {
        if (!fragile) c.maxStableDiff = std::max(c.maxStableDiff, diff);
        continue;
      }
      flipped.insert(expected.cell[i]);
      if (fragile) {
        ++c.outsideFragile;
      } else {
        ++c.outsideStable;
        c.maxStableDiff = std::max(c.maxStableDiff, diff);
        // The scan runs from the bottom row, so the recorded pixel is the lowest bad one, leftmost
        // within its row.
        if (c.firstBadX < 0) {
          c.firstBadX = x;
          c.firstBadY = y;
        }
      }
    }
  c.flippedCells = int(flipped.size());
  return c;
}

std::array<float, 144> levelSamples(const InputTexture& input) {
  std::array<float, 144> v{};
  for (int j = 0; j < 9; ++j)
    for (int i = 0; i < 16; ++i) {
      // Sample centres of a 16 × 9 grid over the used part only; i = 0 gives s = maxU/32.
      const float s = (float(i) + 0.5f) / 16.0f * input.maxU, t = (float(j) + 0.5f) / 9.0f * input.maxV;
      v[size_t(j * 16 + i)] = luma(straight(sampleLinear(input.texels, s, t)));
    }
  return v;
}

LevelRange levelRange(const InputTexture& input, float sampleError) {
  std::array<float, 144> lower{}, upper{};
  for (int j = 0; j < 9; ++j)
    for (int i = 0; i < 16; ++i) {
      const float s = (float(i) + 0.5f) / 16.0f * input.maxU, t = (float(j) + 0.5f) / 9.0f * input.maxV;
      const std::array<float, 4> c = sampleLinear(input.texels, s, t);
      const float l = luma(straight(c)), e = lumaErrorBound(c, sampleError);
      lower[size_t(j * 16 + i)] = l - e;
      upper[size_t(j * 16 + i)] = l + e;
    }
  // Order statistics move by no more than the samples do; the bisection
  // adds up to one step of 1/8192 either way.
  const float step = 1.0f / 8192.0f;
  LevelRange r;
  // min comes from the quantiles of the lowered samples, max from those of the raised ones.
  r.min = {levelQuantile(lower, 0.1f) - step, levelQuantile(lower, 0.9f) - step};
  r.max = {levelQuantile(upper, 0.1f) + step, levelQuantile(upper, 0.9f) + step};
  return r;
}

float levelQuantile(const std::array<float, 144>& samples, float q) {
  // Each of the 12 steps halves [lo, hi], raising lo while fewer than q × 144 samples lie below
  // mid; for q = 0.1 that means at most 14. The result is the middle of a final interval 1/4096
  // wide. Samples outside 0..1 pull it toward an end.
  float lo = 0.0f, hi = 1.0f;
  for (int step = 0; step < 12; ++step) {
    const float mid = 0.5f * (lo + hi);
    int below = 0;
    for (float value : samples) below += value < mid ? 1 : 0;
    if (float(below) < q * 144.0f)
      lo = mid;
    else
      hi = mid;
  }
  return 0.5f * (lo + hi);
}

LevelTexel measureLevel(const InputTexture& input, const LevelTexel* previous) {
  const std::array<float, 144> v = levelSamples(input);
  float low = levelQuantile(v, 0.1f), high = levelQuantile(v, 0.9f);
  if (previous != nullptr) {
    // Smoothing comes before half rounding: a previous low of 0.2 and a new one of 0.4 give 0.23.
    low = lerp(previous->low, low, 0.15f);
    high = lerp(previous->high, high, 0.15f);
  }
  return LevelTexel{roundToHalf(low), roundToHalf(high)};
}

}  // namespace lcdref
