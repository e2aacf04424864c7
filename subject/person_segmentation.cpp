/*
 * Runs the person segmentation network on one 256 x 144 or 256 x 256 image, or on several views
 * packed into the square network and merged onto a grid, then smooths, labels and measures the
 * probability mask. analyse and analyseViews both size the shared buffers and fill the network
 * input together with per-pixel luma bins and opacity, then hand off to finish. finish compares a
 * coarse brightness histogram with the last committed one to detect a cut, blends with the
 * committed mask when the size matches and there was no cut, and fills the result. commit moves
 * mask, size and histogram into the previous-frame state only after a finish.
 */
#include "subject/person_segmentation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "models/models.h"
#include "subject/luma_histogram.h"
#include "subject/mask_components.h"
#include "subject/person_measurements.h"

namespace fx {

int32_t segmentationInput(const uint8_t* rgba, int32_t w, int32_t h, float* input, uint8_t* lumaBins) {
  constexpr float kScale = 1.0f / 255.0f;
  int32_t transparent = 0;
  for (int32_t y = 0; y < h; ++y) {
    // The image is bottom row first; tensor row y reads image row h - 1 - y, so the input and
    // lumaBins are top row first.
    const uint8_t* src = rgba + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) * 4;
    float* dst = input + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
    uint8_t* bins = lumaBins + static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int32_t x = 0; x < w; ++x, src += 4, dst += 3) {
      const float r = src[0] * kScale, g = src[1] * kScale, b = src[2] * kScale;
      dst[0] = r;
      dst[1] = g;
      dst[2] = b;
      bins[x] = static_cast<uint8_t>(lumaBin(r, g, b));
      // Alpha below 128 counts as transparent; measurePerson compares this total with 1/200 of the
      // pixels.
      transparent += src[3] < 128;
    }
  }
  return transparent;
}

void smoothMask(float* m, const float* previous, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const float v = m[i], p = previous[i];
    // The weight runs from 0.35 at v = 0.5 up to 1 at v = 0 or 1, so confident pixels follow the
    // new output and uncertain ones lean on the previous mask; p 0.2 and v 0.6 give weight 0.48
    // and m = 0.392.
    m[i] = p + (v - p) * (0.35f + 0.65f * std::fabs(2.0f * v - 1.0f));
  }
}

void maskBytes(const float* m, int32_t w, int32_t h, std::vector<uint8_t>& bytes) {
  bytes.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) {
    const float* src = m + static_cast<size_t>(y) * static_cast<size_t>(w);
    // The float mask is top row first and the bytes are bottom row first, hence the flipped
    // destination row.
    uint8_t* dst = bytes.data() + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w);
    for (int32_t x = 0; x < w; ++x) {
      const float v = src[x];
      // NaN fails v > 0 and becomes 0, and values of 1 or more give 255, so the rounded cast only
      // ever sees values strictly between 0 and 1.
      dst[x] = v > 0.0f ? (v < 1.0f ? static_cast<uint8_t>(std::round(v * 255.0f)) : 255) : 0;
    }
  }
}

void shotHistogram(const uint8_t* lumaBins, int32_t count, ShotHistogram& out) {
  out = ShotHistogram{};
  // Luma bin b goes to coarse bin b x kCutBins / 64, truncated.
  for (int32_t i = 0; i < count; ++i) ++out.bins[lumaBins[i] * kCutBins / kLumaBins];
  out.total = count;
}

float shotDistance(const ShotHistogram& a, const ShotHistogram& b) {
  // A histogram with no pixels counts as no change, so it never signals a cut.
  if (a.total <= 0 || b.total <= 0) return 0.0f;
  double sum = 0.0;
  for (int i = 0; i < kCutBins; ++i)
    sum += std::fabs(double(a.bins[i]) / double(a.total) - double(b.bins[i]) / double(b.total));
  // Half the L1 distance of the normalised histograms: 0 when they are identical, 1 when they
  // share no bin.
  return static_cast<float>(sum * 0.5);
}

void PersonSegmentation::analyse(const uint8_t* rgba, int32_t w, int32_t h, SubjectResult& result,
                                 const std::atomic<bool>* cancel) {
  // The networks take exactly these two sizes; anything else would read or
  // write past their buffers.
  if (!rgba || w != 256 || (h != 144 && h != 256)) {
    throw std::invalid_argument("analysis image must be 256 x 144 or 256 x 256");
  }
  // Cleared before anything can throw, so a frame that fails or is cancelled cannot be committed
  // by a later published().
  uncommitted_ = false;
  // Each input height has its own pooled network, taken on first use.
  Net& net = (h == 144 ? net144_ : net256_).get();

  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  mask_.resize(n);
  lumaBins_.resize(n);
  labels_.resize(n);
  stack_.resize(n);
  width_ = w;
  height_ = h;

  const int32_t transparent = segmentationInput(rgba, w, h, net.input(), lumaBins_.data());
  if (!net.run(cancel)) throw AnalysisCancelled{};
  std::copy(net.output(0), net.output(0) + n, mask_.begin());
  finish(transparent, result);
}

void PersonSegmentation::analyseViews(const uint8_t* pixels, const AnalysisLayout& layout, SubjectResult& result,
                                      const std::atomic<bool>* cancel) {
  const int32_t w = layout.gridWidth, h = layout.gridHeight;
  if (!pixels || w < 1 || h < 1 || layout.viewCount < 1 || layout.viewCount > AnalysisLayout::kMaxViews)
    throw std::invalid_argument("analysis layout without views");
  uncommitted_ = false;
  Net& net = net256_.get();
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  // Assigned rather than resized: cells no view covers must read as no person, bin 0 and opaque,
  // not as values left from the last frame.
  mask_.assign(n, 0.0f);
  lumaBins_.assign(n, 0);
  opaque_.assign(n, 1);
  labels_.resize(n);
  stack_.resize(n);
  width_ = w;
  height_ = h;

  constexpr float kScale = 1.0f / 255.0f;
  const uint8_t* image = pixels;
  for (int v = 0; v < layout.viewCount; ++v) {
    const AnalysisView& view = layout.views[v];
    // Every view is checked before it writes anything: its pixels must fit in the square input and
    // its grid area must fit in the mask.
    if (view.width < 1 || view.height < 1 || view.netX < 0 || view.netY < 0 ||
        view.netX + view.width > kSquareNet || view.netY + view.height > kSquareNet || view.gridX < 0 ||
        view.gridY < 0 || view.gridX + view.gridWidth > w || view.gridY + view.gridHeight > h)
      throw std::invalid_argument("analysis view outside the network or grid");
    // One to one with the grid: the view also gives the grid its brightness
    // and opacity.
    const bool onGrid = view.width == view.gridWidth && view.height == view.gridHeight;
    float* input = net.input();
    // Cleared for each view so the area outside it is black rather than holding the previous
    // view's pixels.
    std::fill(input, input + size_t(kSquareNet) * kSquareNet * 3, 0.0f);
    for (int32_t y = 0; y < view.height; ++y) {
      // Views follow one another in `pixels`, each bottom row first.
      const uint8_t* src = image + size_t(view.height - 1 - y) * size_t(view.width) * 4;
      float* dst = input + (size_t(view.netY + y) * kSquareNet + size_t(view.netX)) * 3;
      const size_t g = size_t(view.gridY + y) * size_t(w) + size_t(view.gridX);
      for (int32_t x = 0; x < view.width; ++x, src += 4, dst += 3) {
        const float r = src[0] * kScale, gr = src[1] * kScale, b = src[2] * kScale;
        dst[0] = r;
        dst[1] = gr;
        dst[2] = b;
        if (onGrid) {
          lumaBins_[g + size_t(x)] = static_cast<uint8_t>(lumaBin(r, gr, b));
          // Only views that map one to one onto the grid set luma and opacity; cells covered by
          // other views keep bin 0 and opaque.
          opaque_[g + size_t(x)] = src[3] >= 128;
        }
      }
    }
    if (!net.run(cancel)) throw AnalysisCancelled{};
    mergeViewMask(layout, v, net.output(0), mask_.data());
    // Moves on to the next view's bytes.
    image += size_t(view.width) * size_t(view.height) * 4;
  }
  int32_t transparent = 0;
  for (uint8_t o : opaque_) transparent += o == 0;
  finish(transparent, result);
}

void PersonSegmentation::finish(int32_t transparent, SubjectResult& result) {
  const int32_t w = width_, h = height_;
  shotHistogram(lumaBins_.data(), w * h, histogram_);
  // Compared with the committed histogram, so a frame analysed but never published does not become
  // the reference.
  cut_ = shotDistance(histogram_, previousHistogram_) > kCutDistance;
  // The first frame after a change of analysis size, and the first of a new
  // shot, are the raw output.
  if (w == previousWidth_ && h == previousHeight_ && !cut_) smoothMask(mask_.data(), previous_.data(), w * h);

  // Labelled after smoothing, so the region and the measurements match the mask that is published.
  const MaskComponent person = largestComponent(mask_.data(), w, h, labels_.data(), stack_.data());
  measurePerson(mask_.data(), lumaBins_.data(), labels_.data(), person, transparent, w, h, result);
  // Only now is the frame ready to commit; a throw before this point leaves the flag false.
  uncommitted_ = true;
}

int PersonSegmentation::personRegions(float (*regions)[4]) const {
  // Before any analysis the labels are empty and no region is reported.
  if (labels_.size() != size_t(width_) * size_t(height_) || width_ < 1) return 0;
  return fx::personRegions(labels_.data(), width_, height_, regions);
}

void PersonSegmentation::commit() {
  // Commits at most once per finished analysis; a second published() without a new analyse keeps
  // the state as it was.
  if (!uncommitted_) return;
  previous_.assign(mask_.begin(), mask_.end());
  previousWidth_ = width_;
  previousHeight_ = height_;
  previousHistogram_ = histogram_;
  uncommitted_ = false;
}

}  // namespace fx
