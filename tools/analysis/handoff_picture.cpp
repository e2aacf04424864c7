/*
 * Builds on the CPU the RGBA bytes of an analysis frame, each output pixel being the rounded mean
 * of the picture pixels its source rectangle covers. makeHandoff and makeLayoutHandoff both clear
 * the output vector and then append box-filtered regions back to back, with the optional 128 x 128
 * crop last. Regions arrive in uv with y up and are turned into pixel rows counted from the top.
 * layoutFrame picks one of the two by the layout's shot and points the frame into the caller's
 * vector, so that vector must outlive the frame and stay unresized.
 */
#include "tools/analysis/handoff_picture.h"

#include <algorithm>
#include <cmath>

namespace fx {
namespace {

// Box-filters the picture rectangle [x0, x1) x [y0, y1) (pixels, top row
// first, may reach outside) to w x h pixels appended bottom row first.
void boxFilter(const Image& picture, double x0, double y0, double x1, double y1, int32_t w, int32_t h,
               std::vector<uint8_t>& out) {
  // Output cell i of n covers source cells from floor(a + (b - a) i / n) up to the next boundary,
  // at least one cell wide even when enlarging; a = 0, b = 100, n = 256, i = 3 gives lo =
  // floor(1.17) = 1 and hi = max(2, floor(1.56)) = 2.
  const auto span = [](double a, double b, int32_t i, int32_t n, int32_t& lo, int32_t& hi) {
    lo = static_cast<int32_t>(std::floor(a + (b - a) * i / n));
    hi = std::max(lo + 1, static_cast<int32_t>(std::floor(a + (b - a) * (i + 1) / n)));
  };
  // Rows are produced from oy = h - 1 down while y0 is the top edge, so the first row appended
  // comes from the bottom of the rectangle.
  for (int32_t oy = h - 1; oy >= 0; --oy) {
    int32_t sy0, sy1;
    span(y0, y1, oy, h, sy0, sy1);
    for (int32_t ox = 0; ox < w; ++ox) {
      int32_t sx0, sx1;
      span(x0, x1, ox, w, sx0, sx1);
      double sum[4] = {};
      for (int32_t y = sy0; y < sy1; ++y)
        for (int32_t x = sx0; x < sx1; ++x) {
          // Clamping repeats the border pixel for cells outside the picture instead of reading
          // past it.
          const uint8_t* p = picture.pixel(std::clamp(x, 0, picture.width - 1), std::clamp(y, 0, picture.height - 1));
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      // Never zero, because span keeps hi at least lo + 1 on both axes.
      const double n = static_cast<double>(sy1 - sy0) * (sx1 - sx0);
      // The mean of bytes is at most 255, so the rounded value fits a uint8_t.
      for (int c = 0; c < 4; ++c) out.push_back(static_cast<uint8_t>(std::lround(sum[c] / n)));
    }
  }
}

}  // namespace

int32_t analysisHeightFor(const Image& picture) {
  const float aspect = static_cast<float>(picture.width) / static_cast<float>(std::max(picture.height, 1));
  // 1920 x 1080 gives 1.78 and so 144; 1080 x 1920 gives 0.56 and so 256. The max keeps a zero
  // height from dividing by zero.
  return aspect < 1.3f ? 256 : 144;
}

void makeLayoutHandoff(const Image& picture, const AnalysisLayout& layout, const float* cropRegion,
                       std::vector<uint8_t>& out) {
  out.clear();
  const double w = picture.width, h = picture.height;
  const auto region = [&](const float r[4], int32_t ow, int32_t oh) {
    const double x0 = r[0] * w, x1 = (r[0] + r[2]) * w;
    // uv y counts up from the bottom, so with r = {0.25, 0.5, 0.5, 0.25} and h = 400 the top row
    // is (1 - 0.5 - 0.25) * 400 = 100 and the bottom is 0.5 * 400 = 200.
    const double top = (1.0 - r[1] - r[3]) * h, bottom = (1.0 - r[1]) * h;
    boxFilter(picture, x0, top, x1, bottom, ow, oh, out);
  };
  for (int v = 0; v < layout.viewCount; ++v) region(layout.views[v].region, layout.views[v].width, layout.views[v].height);
  if (cropRegion) region(cropRegion, 128, 128);
}

AnalysisFrame layoutFrame(const Image& picture, const AnalysisLayout& layout, std::vector<uint8_t>& bytes) {
  AnalysisFrame f;
  // Only the full-body path stores the layout in the frame; the other path fills the single
  // 256-wide image plus no crop.
  if (layout.shot == Shot::kFullBody) {
    makeLayoutHandoff(picture, layout, nullptr, bytes);
    f.layout = layout;
  } else {
    makeHandoff(picture, layout.gridHeight, nullptr, bytes);
  }
  // Points into the vector's storage, which a later clear or append to `bytes` can move.
  f.pixels = bytes.data();
  f.width = layout.gridWidth;
  f.height = layout.gridHeight;
  return f;
}

void makeHandoff(const Image& picture, int32_t height, const float* cropRegion, std::vector<uint8_t>& out) {
  out.clear();
  const double w = picture.width, h = picture.height;
  boxFilter(picture, 0, 0, w, h, 256, height, out);
  if (cropRegion) {
    const double x0 = cropRegion[0] * w, x1 = (cropRegion[0] + cropRegion[2]) * w;
    const double top = (1.0 - cropRegion[1] - cropRegion[3]) * h, bottom = (1.0 - cropRegion[1]) * h;
    boxFilter(picture, x0, top, x1, bottom, 128, 128, out);
  }
}

}  // namespace fx
