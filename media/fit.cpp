/*
 * Scales an RGBA picture into an output size by one of three fits. placePicture works out which
 * source rectangle is shown and where it lands in the output. fitPicture then paints black bars
 * outside that landing rectangle and resamples the source rectangle into it in two separable
 * passes, first along rows into a float buffer and then down columns. makeTaps supplies the
 * weights for each pass. Colour is summed weighted by alpha and divided back out at the end.
 */
#include "media/fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fx {

const char* fitName(Fit fit) {
  switch (fit) {
    case Fit::Stretch: return "stretch";
    case Fit::Crop: return "crop";
    // Any value other than Stretch and Crop names itself letterbox.
    default: return "letterbox";
  }
}

bool parseFit(const std::string& text, Fit& out) {
  // Tries each fit's name in turn; the match is exact and case-sensitive, and `out` is left
  // untouched on failure.
  for (Fit f : {Fit::Letterbox, Fit::Stretch, Fit::Crop})
    if (text == fitName(f)) {
      out = f;
      return true;
    }
  return false;
}

Placement placePicture(int srcW, int srcH, double aspect, int outW, int outH, Fit fit) {
  Placement p{0, 0, srcW, srcH, 0, 0, outW, outH};
  // Stretch, or any empty size, keeps the default: the whole source onto the whole output.
  if (srcW <= 0 || srcH <= 0 || outW <= 0 || outH <= 0 || fit == Fit::Stretch) return p;
  // A zero, negative, NaN or infinite aspect falls back to square pixels.
  if (!(aspect > 0) || !std::isfinite(aspect)) aspect = double(srcW) / double(srcH);
  const double outAspect = double(outW) / double(outH);
  if (fit == Fit::Letterbox) {
    // Sizes compared as doubles: a wild aspect gives heights no int holds.
    const double fullWidthHeight = std::round(outW / aspect);
    // Example: 1920x1080 (aspect about 1.778) into 640x640 gives a full-width height of round(640
    // / 1.778) = 360, which fits, so dstH is 360 and dstY is (640 - 360) / 2 = 140.
    if (fullWidthHeight > outH)
      p.dstW = int(std::lround(outH * aspect));
    else
      p.dstH = int(fullWidthHeight);
    // Keeps at least one pixel and never more than the output, however extreme the aspect.
    p.dstW = std::clamp(p.dstW, 1, outW);
    p.dstH = std::clamp(p.dstH, 1, outH);
    p.dstX = (outW - p.dstW) / 2;
    p.dstY = (outH - p.dstH) / 2;
  } else {
    // Crop: the middle of the source with the output's display aspect.
    if (aspect > outAspect)
      p.srcW = std::clamp(int(std::lround(srcW * outAspect / aspect)), 1, srcW);
    else
      p.srcH = std::clamp(int(std::lround(srcH * aspect / outAspect)), 1, srcH);
    // Example: 1920x1080 into 640x640 (outAspect 1) keeps srcW = round(1920 / 1.778) = 1080,
    // starting at x = (1920 - 1080) / 2 = 420.
    p.srcX = (srcW - p.srcW) / 2;
    p.srcY = (srcH - p.srcH) / 2;
  }
  return p;
}

void paintBars(Image& img, const Placement& p) {
  static const uint8_t black[4] = {0, 0, 0, 255};
  auto fill = [&](int y, int from, int to) {
    for (int x = from; x < to; ++x) std::copy(black, black + 4, img.pixel(x, y));
  };
  for (int y = 0; y < img.height; ++y) {
    // Rows outside the destination are black end to end; rows inside it get bars only left of dstX
    // and right of dstX + dstW.
    if (y < p.dstY || y >= p.dstY + p.dstH) {
      fill(y, 0, img.width);
    } else {
      fill(y, 0, p.dstX);
      fill(y, p.dstX + p.dstW, img.width);
    }
  }
}

namespace {

// Weights of a separable resampling from `from` source pixels onto `to`
// destination pixels: a triangle as wide as a destination pixel's footprint
// (at least one source pixel), so shrinking averages instead of skipping.
struct Taps {
  // For destination pixel i, first[i] is the leftmost source pixel used and count[i] is how many
  // follow.
  std::vector<int> first, count;
  std::vector<float> weights;  // `count[i]` of them per destination pixel
  // Weight slots reserved per destination pixel, enough for the widest footprint.
  int stride = 0;
};

Taps makeTaps(int from, int to) {
  Taps t;
  const double scale = double(from) / double(to);
  // When enlarging, the triangle reaches one source pixel each way; when shrinking, one
  // destination pixel's footprint.
  const double radius = std::max(1.0, scale);
  // Example: 1000 to 100 pixels gives scale and radius 10, so stride is 21.
  t.stride = int(std::ceil(radius)) * 2 + 1;
  t.first.resize(size_t(to));
  t.count.resize(size_t(to));
  t.weights.assign(size_t(to) * size_t(t.stride), 0.0f);
  for (int i = 0; i < to; ++i) {
    // Centre of destination pixel i in source coordinates, with source pixel centres at whole
    // numbers.
    const double centre = (i + 0.5) * scale - 0.5;
    int lo = int(std::ceil(centre - radius)), hi = int(std::floor(centre + radius));
    lo = std::max(lo, 0);
    hi = std::min(hi, from - 1);
    // Keeps the writes inside this pixel's stride slots.
    if (hi - lo + 1 > t.stride) hi = lo + t.stride - 1;
    double sum = 0;
    float* w = &t.weights[size_t(i) * size_t(t.stride)];
    for (int s = lo; s <= hi; ++s) {
      const double d = 1.0 - std::abs(s - centre) / radius;
      w[s - lo] = float(std::max(d, 0.0));
      sum += w[s - lo];
    }
    if (sum <= 0) {  // a footprint between two pixels: the nearest one
      lo = std::clamp(int(std::lround(centre)), 0, from - 1);
      hi = lo;
      w[0] = 1.0f;
      sum = 1.0;
    }
    // Makes each pixel's weights sum to 1, so a flat area keeps its value.
    for (int s = 0; s <= hi - lo; ++s) w[s] = float(w[s] / sum);
    t.first[size_t(i)] = lo;
    t.count[size_t(i)] = hi - lo + 1;
  }
  return t;
}

}  // namespace

Image fitPicture(const Image& picture, int width, int height, Fit fit) {
  // A picture of the requested size comes back unchanged, whatever the fit.
  if (picture.width == width && picture.height == height) return picture;
  Image out;
  out.width = width;
  out.height = height;
  out.rgba.assign(size_t(width) * size_t(height) * 4, 0);
  // An empty picture or output comes back all zeros, transparent black.
  if (picture.empty() || width <= 0 || height <= 0) return out;
  // Aspect 0 makes placePicture take the picture's own pixel shape.
  const Placement p = placePicture(picture.width, picture.height, 0, width, height, fit);
  paintBars(out, p);
  // Colour weighted by alpha, so that transparent pixels lend no colour.
  const Taps tx = makeTaps(p.srcW, p.dstW), ty = makeTaps(p.srcH, p.dstH);
  // Every source row of the shown rectangle, already scaled to dstW, as alpha-weighted RGB plus
  // summed alpha.
  std::vector<float> rows(size_t(p.srcH) * size_t(p.dstW) * 4);
  for (int y = 0; y < p.srcH; ++y)
    for (int x = 0; x < p.dstW; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const float* w = &tx.weights[size_t(x) * size_t(tx.stride)];
      for (int k = 0; k < tx.count[size_t(x)]; ++k) {
        const uint8_t* s = picture.pixel(p.srcX + tx.first[size_t(x)] + k, p.srcY + y);
        const float a = w[k] * s[3];
        for (int c = 0; c < 3; ++c) acc[c] += a * s[c];
        acc[3] += a;
      }
      std::copy(acc, acc + 4, &rows[(size_t(y) * size_t(p.dstW) + size_t(x)) * 4]);
    }
  for (int y = 0; y < p.dstH; ++y)
    for (int x = 0; x < p.dstW; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const float* w = &ty.weights[size_t(y) * size_t(ty.stride)];
      for (int k = 0; k < ty.count[size_t(y)]; ++k) {
        const float* s = &rows[(size_t(ty.first[size_t(y)] + k) * size_t(p.dstW) + size_t(x)) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * s[c];
      }
      uint8_t* d = out.pixel(p.dstX + x, p.dstY + y);
      // Fully transparent results are written as zero in all four channels instead of dividing by
      // zero.
      if (acc[3] <= 0.0f) {
        d[0] = d[1] = d[2] = d[3] = 0;
        continue;
      }
      // Dividing by the summed alpha undoes the weighting and gives straight colour back.
      for (int c = 0; c < 3; ++c) d[c] = uint8_t(std::clamp(std::lround(acc[c] / acc[3]), 0L, 255L));
      d[3] = uint8_t(std::clamp(std::lround(acc[3]), 0L, 255L));
    }
  return out;
}

}  // namespace fx
