#include "subject/analysis_layout.h"

#include <algorithm>
#include <cmath>

namespace fx {
namespace {

// Frames at least this much wider than tall (or taller than wide) are also
// read as square tiles.
constexpr double kTileAspect = 1.2;
// Least overlap of neighbouring tiles, in grid pixels (of a 256-pixel tile),
// so that a person on a tile border is whole in one of them or in both halves.
constexpr int32_t kTileOverlap = 32;
constexpr int32_t kMaxTiles = 3;
constexpr int32_t kCornerGrid = 400;

int32_t roundedSide(double v) { return static_cast<int32_t>(std::clamp(std::lround(v), 1l, long(kSquareNet))); }

// Tiles along a long side of `grid` pixels: their count (0 when none fit the
// limit) and the offset of tile j.
int32_t tileCount(int32_t grid) {
  if (grid <= kSquareNet) return 0;
  const int32_t n = (grid - kTileOverlap + (kSquareNet - kTileOverlap) - 1) / (kSquareNet - kTileOverlap);
  return n <= kMaxTiles ? std::max(n, 2) : 0;
}

int32_t tileOffset(int32_t grid, int32_t n, int32_t j) {
  return static_cast<int32_t>(std::lround(double(j) * double(grid - kSquareNet) / double(n - 1)));
}

AnalysisLayout closeUp(int32_t width, int32_t height) {
  AnalysisLayout l;
  l.shot = Shot::kCloseUp;
  const int32_t h = float(width) / float(std::max(height, 1)) < 1.3f ? 256 : 144;
  l.gridWidth = 256;
  l.gridHeight = h;
  l.viewCount = 1;
  AnalysisView& v = l.views[0];
  v.width = 256;
  v.height = h;
  v.gridWidth = 256;
  v.gridHeight = h;
  return l;
}

AnalysisLayout fullBody(int32_t width, int32_t height) {
  AnalysisLayout l;
  l.shot = Shot::kFullBody;
  const double w = std::max(width, 1), h = std::max(height, 1);
  const bool wide = w >= h;
  // The whole frame with its aspect kept, centred on black bars.
  AnalysisView& box = l.views[0];
  box.width = wide ? kSquareNet : roundedSide(kSquareNet * w / h);
  box.height = wide ? roundedSide(kSquareNet * h / w) : kSquareNet;
  box.netX = (kSquareNet - box.width) / 2;
  box.netY = (kSquareNet - box.height) / 2;
  l.viewCount = 1;

  // The grid has the tiles' resolution: 256 pixels across the short side.
  const double longSide = wide ? w / h : h / w;
  int32_t tiles = 0, gridLong = 0;
  if (longSide >= kTileAspect && longSide * kSquareNet < 4.0 * kSquareNet) {
    gridLong = static_cast<int32_t>(std::lround(longSide * kSquareNet));
    tiles = tileCount(gridLong);
  }
  // Near-square frames: four squares of 0.64 of the short side in the
  // corners, on a grid of 400 pixels across the long side.
  const bool corners = tiles == 0 && longSide < kTileAspect;
  if (corners) {
    gridLong = kCornerGrid;
    const int32_t gridShort = static_cast<int32_t>(std::lround(kCornerGrid / longSide));
    l.gridWidth = wide ? gridLong : gridShort;
    l.gridHeight = wide ? gridShort : gridLong;
  } else if (tiles == 0) {
    l.gridWidth = box.width;
    l.gridHeight = box.height;
  } else {
    l.gridWidth = wide ? gridLong : kSquareNet;
    l.gridHeight = wide ? kSquareNet : gridLong;
  }
  box.gridWidth = l.gridWidth;
  box.gridHeight = l.gridHeight;

  for (int32_t j = 0; corners && j < 4; ++j) {
    AnalysisView& t = l.views[l.viewCount++];
    t.width = t.height = kSquareNet;
    t.gridWidth = t.gridHeight = kSquareNet;
    t.gridX = (j % 2) * (l.gridWidth - kSquareNet);
    t.gridY = (j / 2) * (l.gridHeight - kSquareNet);
    t.region[0] = float(t.gridX) / float(l.gridWidth);
    t.region[1] = float(l.gridHeight - t.gridY - kSquareNet) / float(l.gridHeight);
    t.region[2] = float(kSquareNet) / float(l.gridWidth);
    t.region[3] = float(kSquareNet) / float(l.gridHeight);
  }
  for (int32_t j = 0; j < tiles; ++j) {
    AnalysisView& t = l.views[l.viewCount++];
    const int32_t at = tileOffset(gridLong, tiles, j);
    t.width = t.height = kSquareNet;
    t.gridWidth = t.gridHeight = kSquareNet;
    const float side = float(kSquareNet) / float(gridLong);
    if (wide) {
      t.gridX = at;
      t.region[0] = float(at) / float(gridLong);
      t.region[2] = side;
    } else {
      // Grid rows count from the top, frame uv from the bottom.
      t.gridY = at;
      t.region[1] = float(gridLong - at - kSquareNet) / float(gridLong);
      t.region[3] = side;
    }
  }
  return l;
}

}  // namespace

size_t AnalysisLayout::viewBytes() const {
  size_t n = 0;
  for (int i = 0; i < viewCount; ++i) n += size_t(views[i].width) * size_t(views[i].height) * 4u;
  return n;
}

AnalysisLayout analysisLayout(Shot shot, int32_t width, int32_t height, const float (*personRegions)[4],
                              int personCount) {
  if (shot != Shot::kFullBody) return closeUp(width, height);
  AnalysisLayout l = fullBody(width, height);
  const double gw = l.gridWidth, gh = l.gridHeight;
  for (int i = 0; i < std::min(personCount, kMaxPersonViews) && personRegions; ++i) {
    const float* r = personRegions[i];
    if (!(r[2] > 0.0f && r[3] > 0.0f && r[2] <= 1.0f && r[3] <= 1.0f)) continue;
    int32_t sw = static_cast<int32_t>(std::lround(r[2] * gw));
    int32_t sh = static_cast<int32_t>(std::lround(r[3] * gh));
    if (sw < 8 || sh < 8) continue;
    sw = std::min(sw, l.gridWidth);
    sh = std::min(sh, l.gridHeight);
    const int32_t x = std::clamp(static_cast<int32_t>(std::lround(std::clamp(double(r[0]), -1.0, 2.0) * gw)), 0,
                                 l.gridWidth - sw);
    const int32_t y = std::clamp(
        static_cast<int32_t>(std::lround((1.0 - std::clamp(double(r[1]) + r[3], -1.0, 2.0)) * gh)), 0,
        l.gridHeight - sh);
    AnalysisView& v = l.views[l.viewCount++];
    v.width = v.height = kSquareNet;
    v.gridX = x;
    v.gridY = y;
    v.gridWidth = sw;
    v.gridHeight = sh;
    v.region[0] = float(x) / float(l.gridWidth);
    v.region[1] = float(l.gridHeight - y - sh) / float(l.gridHeight);
    v.region[2] = float(sw) / float(l.gridWidth);
    v.region[3] = float(sh) / float(l.gridHeight);
  }
  return l;
}

int personRegions(const int32_t* labels, int32_t w, int32_t h, float (*regions)[4]) {
  struct Box {
    int32_t label = 0, count = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  // The largest regions, kept in order while scanning once.
  Box best[kMaxPersonViews + 1] = {};
  int32_t maxLabel = 0;
  for (int32_t i = 0; i < w * h; ++i) maxLabel = std::max(maxLabel, labels[i]);
  const int32_t minCount = w * h / 400;
  // People are among the first regions of a mask; a noisy mask's many small
  // islands beyond these are not looked at.
  constexpr int32_t kMaxLabels = 64;
  const int32_t labelsSeen = std::min(maxLabel, kMaxLabels);
  Box boxes[kMaxLabels + 1] = {};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t l = labels[y * w + x];
      if (l <= 0 || l > labelsSeen) continue;
      Box& b = boxes[l];
      if (b.count == 0) {
        b.label = l;
        b.x0 = b.x1 = x;
        b.y0 = b.y1 = y;
      }
      ++b.count;
      b.x0 = std::min(b.x0, x);
      b.x1 = std::max(b.x1, x);
      b.y0 = std::min(b.y0, y);
      b.y1 = std::max(b.y1, y);
    }
  for (int32_t l = 1; l <= labelsSeen; ++l) {
    if (boxes[l].count <= minCount) continue;
    int k = kMaxPersonViews;
    best[k] = boxes[l];
    while (k > 0 && best[k].count > best[k - 1].count) {
      std::swap(best[k], best[k - 1]);
      --k;
    }
  }
  int n = 0;
  const int32_t shortSide = std::min(w, h);
  for (int k = 0; k < kMaxPersonViews && best[k].count > 0; ++k) {
    const Box& b = best[k];
    const double side = double(std::max(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1)) * 1.25 + 4.0;
    if (side >= 0.75 * shortSide) continue;
    const double cx = (b.x0 + b.x1 + 1) * 0.5, cy = (b.y0 + b.y1 + 1) * 0.5;
    regions[n][0] = float((cx - side * 0.5) / w);
    regions[n][1] = float(1.0 - (cy + side * 0.5) / h);
    regions[n][2] = float(side / w);
    regions[n][3] = float(side / h);
    ++n;
  }
  return n;
}

void mergeViewMask(const AnalysisLayout& layout, int v, const float* netOutput, float* grid) {
  const AnalysisView& view = layout.views[v];
  const float sx = float(view.width) / float(view.gridWidth);
  const float sy = float(view.height) / float(view.gridHeight);
  for (int32_t gy = 0; gy < view.gridHeight; ++gy) {
    // The image point under this grid pixel's centre, kept on the image
    // (never on the black bars around it).
    const float y = std::clamp((float(gy) + 0.5f) * sy - 0.5f, 0.0f, float(view.height - 1));
    const int32_t y0 = static_cast<int32_t>(y);
    const int32_t y1 = std::min(y0 + 1, view.height - 1);
    const float fy = y - float(y0);
    const float* row0 = netOutput + size_t(view.netY + y0) * kSquareNet + view.netX;
    const float* row1 = netOutput + size_t(view.netY + y1) * kSquareNet + view.netX;
    float* out = grid + size_t(view.gridY + gy) * size_t(layout.gridWidth) + view.gridX;
    for (int32_t gx = 0; gx < view.gridWidth; ++gx) {
      const float x = std::clamp((float(gx) + 0.5f) * sx - 0.5f, 0.0f, float(view.width - 1));
      const int32_t x0 = static_cast<int32_t>(x);
      const int32_t x1 = std::min(x0 + 1, view.width - 1);
      const float fx = x - float(x0);
      float m = row0[x0];
      if (fx != 0.0f || fy != 0.0f) {
        const float top = row0[x0] + (row0[x1] - row0[x0]) * fx;
        const float bottom = row1[x0] + (row1[x1] - row1[x0]) * fx;
        m = top + (bottom - top) * fy;
      }
      out[gx] = std::max(out[gx], m);
    }
  }
}

}  // namespace fx
