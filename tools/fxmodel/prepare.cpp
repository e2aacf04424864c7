/*
 * Turns a decoded RGBA picture into a network's float input, and reads the face detector's outputs
 * back as one box. resample and crop build new Images at a wanted size or region. fillInput writes
 * a picture already at the input size as RGB floats and drops alpha. decodeFace scans the
 * detector's 896 scores for the most probable anchor and turns that anchor's regressors into a box
 * relative to the anchor's centre.
 */
#include "tools/fxmodel/prepare.h"

#include <algorithm>
#include <cmath>

namespace fxm {

fx::Image resample(const fx::Image& src, int width, int height) {
  fx::Image out;
  out.width = width;
  out.height = height;
  out.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
  if (src.width == width && src.height == height) {
    out.rgba = src.rgba;
    return out;
  }
  for (int y = 0; y < height; ++y) {
    // Each output pixel averages the source span [y0, y1), with y0 rounded down and y1 rounded up,
    // and at least one row when enlarging. Shrinking 10 rows to 4, output row 1 takes rows 2..4
    // (y0 = 10/4 = 2, y1 = 23/4 = 5).
    const int y0 = static_cast<int>(int64_t{y} * src.height / height);
    const int y1 = std::max(y0 + 1, static_cast<int>((int64_t{y + 1} * src.height + height - 1) / height));
    for (int x = 0; x < width; ++x) {
      const int x0 = static_cast<int>(int64_t{x} * src.width / width);
      const int x1 = std::max(x0 + 1, static_cast<int>((int64_t{x + 1} * src.width + width - 1) / width));
      uint32_t sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 4; ++c) sum[c] += src.rgba[(static_cast<size_t>(sy) * src.width + sx) * 4 + c];
      const uint32_t n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      for (int c = 0; c < 4; ++c)
        out.rgba[(static_cast<size_t>(y) * width + x) * 4 + c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

fx::Image crop(const fx::Image& src, int x, int y, int width, int height) {
  // The origin is clamped into the picture and the size to what lies to its right and below it, so
  // every copied row lies inside src; a rectangle wholly outside gives an empty image.
  x = std::clamp(x, 0, src.width);
  y = std::clamp(y, 0, src.height);
  width = std::clamp(width, 0, src.width - x);
  height = std::clamp(height, 0, src.height - y);
  fx::Image out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<size_t>(width) * height * 4);
  for (int r = 0; r < height; ++r)
    std::copy_n(src.rgba.data() + (static_cast<size_t>(y + r) * src.width + x) * 4, static_cast<size_t>(width) * 4,
                out.rgba.data() + static_cast<size_t>(r) * width * 4);
  return out;
}

void fillInput(const fx::Image& img, InputScale scale, float* input) {
  const size_t pixels = static_cast<size_t>(img.width) * img.height;
  const float unit = 1.0f / 255.0f, twice = 2.0f / 255.0f;
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      const float b = static_cast<float>(img.rgba[i * 4 + c]);
      // Unit maps byte 255 to 1.0. Signed maps 0 to -1 and 255 to 1, so 51 becomes -0.6.
      input[i * 3 + c] = scale == InputScale::Unit ? b * unit : b * twice - 1.0f;
    }
  }
}

Face decodeFace(const float* regressors, const float* scores) {
  Face f;
  float best = -1.0f;  // below every probability, so the best anchor is always taken
  for (int i = 0; i < 896; ++i) {
    // Clamping keeps exp finite. A NaN passes through clamp unchanged and gives a NaN p, which the
    // test below skips.
    const float s = std::clamp(scores[i], -100.0f, 100.0f);
    const float p = 1.0f / (1.0f + std::exp(-s));
    // Written as !(p > best) so NaN never wins; on a tie the earlier anchor stays.
    if (!(p > best)) continue;
    best = p;
    // Anchor centres: a 16x16 grid with two anchors per cell, then an 8x8
    // grid with six.
    float ax, ay;
    // Anchors 0..511 fill the 16x16 grid two per cell. Anchor 37 is cell 18, column 2, row 1, with
    // centre (0.15625, 0.09375).
    if (i < 512) {
      const int cell = i / 2;
      ax = (static_cast<float>(cell % 16) + 0.5f) / 16.0f;
      ay = (static_cast<float>(cell / 16) + 0.5f) / 16.0f;
    } else {
      // Anchor 600 is cell (600 - 512) / 6 = 14, column 6, row 1 of the 8x8 grid.
      const int cell = (i - 512) / 6;
      ax = (static_cast<float>(cell % 8) + 0.5f) / 8.0f;
      ay = (static_cast<float>(cell / 8) + 0.5f) / 8.0f;
    }
    const float* r = regressors + static_cast<size_t>(i) * 16;
    // Only the first four of the anchor's 16 values are used. Each is divided by 128 and the first
    // two are added to the anchor centre.
    const float cx = r[0] / 128.0f + ax, cy = r[1] / 128.0f + ay;
    const float w = r[2] / 128.0f, h = r[3] / 128.0f;
    f.anchor = i;
    f.box[0] = cx - w / 2;
    f.box[1] = cy - h / 2;
    f.box[2] = cx + w / 2;
    f.box[3] = cy + h / 2;
  }
  f.found = best > 0.5f;
  // With every score NaN the anchor stays -1 and the probability 0. Otherwise the best probability
  // is reported even when it is not above 0.5.
  f.probability = f.anchor >= 0 ? best : 0.0f;
  return f;
}

}  // namespace fxm
