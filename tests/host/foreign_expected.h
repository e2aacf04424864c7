// The pictures the foreign test plugins (tests/fixtures/foreign_plugin.cpp)
// must give, from their arithmetic on the CPU, as a host reads them back:
// straight alpha, top row first. Inputs are straight alpha too; the host
// premultiplies them (rounded) before the plugin sees them.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "media/image_io.h"

namespace foreign {

inline float premultiplied(const uint8_t* p, int c) {
  return c == 3 ? float(p[3]) / 255.0f : float((p[c] * p[3] + 127) / 255) / 255.0f;
}

// Premultiplied floats to the straight 8-bit picture a host reads back.
inline void store(uint8_t* out, const float pm[4]) {
  uint8_t q[4];
  for (int c = 0; c < 4; ++c) q[c] = uint8_t(std::lround(std::fmin(std::fmax(pm[c], 0.0f), 1.0f) * 255.0f));
  for (int c = 0; c < 3; ++c) {
    const unsigned v = q[3] ? (q[c] * 255u + q[3] / 2) / q[3] : 0;
    out[c] = uint8_t(q[3] ? (v > 255 ? 255 : v) : 0);
  }
  out[3] = q[3];
}

inline fx::Image blank(int w, int h) {
  fx::Image img;
  img.width = w;
  img.height = h;
  img.rgba.assign(size_t(w) * size_t(h) * 4, 0);
  return img;
}

// "Foreign Add": input * age / 32 + (0, 0, 0.25 * fract(seconds / 4), 0.5).
inline fx::Image expectedAdd(const fx::Image& in, float age, double seconds) {
  fx::Image out = blank(in.width, in.height);
  const float phase = float(seconds / 4.0 - std::floor(seconds / 4.0));
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      float pm[4];
      for (int c = 0; c < 4; ++c) pm[c] = premultiplied(in.pixel(x, y), c) * age / 32.0f;
      pm[2] += 0.25f * phase;
      pm[3] += 0.5f;
      store(out.pixel(x, y), pm);
    }
  return out;
}

// "Foreign Mix": the average of its two inputs (of one size).
inline fx::Image expectedMix(const fx::Image& a, const fx::Image& b) {
  fx::Image out = blank(a.width, a.height);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      float pm[4];
      for (int c = 0; c < 4; ++c) pm[c] = 0.5f * premultiplied(a.pixel(x, y), c) + 0.5f * premultiplied(b.pixel(x, y), c);
      store(out.pixel(x, y), pm);
    }
  return out;
}

// "Foreign Source": (fract(u + seconds / 4), v, 0.5, 1), u and v from the
// bottom left at the pixels' centres.
inline fx::Image expectedSource(int w, int h, double seconds) {
  fx::Image out = blank(w, h);
  const double shift = seconds / 4.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w + shift;
      const float pm[4] = {float(u - std::floor(u)), float((h - 1 - y + 0.5) / h), 0.5f, 1.0f};
      store(out.pixel(x, y), pm);
    }
  return out;
}

// Share of pixels whose channels all lie within `tolerance`; 0 when the sizes
// differ. Red wraps round (the source's pattern jumps from 1 to 0 somewhere).
inline double shareWithin(const fx::Image& a, const fx::Image& b, int tolerance, bool redWraps = false) {
  if (a.width != b.width || a.height != b.height || a.empty()) return 0.0;
  size_t good = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    bool ok = true;
    for (int c = 0; c < 4; ++c) {
      int d = std::abs(int(a.rgba[i + size_t(c)]) - int(b.rgba[i + size_t(c)]));
      if (c == 0 && redWraps && d > 127) d = 255 - d;
      ok = ok && d <= tolerance;
    }
    good += ok;
  }
  return double(good) / double(a.rgba.size() / 4);
}

}  // namespace foreign
