// Which parts of a frame each shot reads, and how their masks come back onto
// the frame's grid.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "subject/analysis_layout.h"

namespace {

using fx::AnalysisLayout;
using fx::AnalysisView;
using fx::Shot;

struct ViewRow {
  int32_t width, height, netX, netY, gridX, gridY, gridW, gridH;
};

struct LayoutRow {
  Shot shot;
  int32_t w, h;
  int32_t gridW, gridH;
  std::vector<ViewRow> views;
};

TEST(AnalysisLayout, Table) {
  const Shot C = Shot::kCloseUp, F = Shot::kFullBody;
  const LayoutRow rows[] = {
      // Close-up: one image at the network's size, stretched as before.
      {C, 1920, 1080, 256, 144, {{256, 144, 0, 0, 0, 0, 256, 144}}},
      {C, 640, 480, 256, 144, {{256, 144, 0, 0, 0, 0, 256, 144}}},
      {C, 600, 480, 256, 256, {{256, 256, 0, 0, 0, 0, 256, 256}}},
      {C, 1080, 1920, 256, 256, {{256, 256, 0, 0, 0, 0, 256, 256}}},
      // Full Body, 4:3: the frame on bars above and below, then two square
      // tiles (the frame's height each) at its left and right edges.
      {F, 640, 480, 341, 256, {{256, 192, 0, 32, 0, 0, 341, 256}, {256, 256, 0, 0, 0, 0, 256, 256},
                               {256, 256, 0, 0, 85, 0, 256, 256}}},
      {F, 1920, 1080, 455, 256, {{256, 144, 0, 56, 0, 0, 455, 256}, {256, 256, 0, 0, 0, 0, 256, 256},
                                 {256, 256, 0, 0, 199, 0, 256, 256}}},
      // 9:16: bars left and right, tiles top and bottom.
      {F, 1080, 1920, 256, 455, {{144, 256, 56, 0, 0, 0, 256, 455}, {256, 256, 0, 0, 0, 0, 256, 256},
                                 {256, 256, 0, 0, 0, 199, 256, 256}}},
      // 21:9: three tiles.
      {F, 2560, 1080, 607, 256, {{256, 108, 0, 74, 0, 0, 607, 256}, {256, 256, 0, 0, 0, 0, 256, 256},
                                 {256, 256, 0, 0, 176, 0, 256, 256}, {256, 256, 0, 0, 351, 0, 256, 256}}},
      // Near square: the whole frame, then four squares of 0.64 of its short
      // side in the corners, on a grid 400 pixels across the long side.
      {F, 512, 512, 400, 400, {{256, 256, 0, 0, 0, 0, 400, 400}, {256, 256, 0, 0, 0, 0, 256, 256},
                               {256, 256, 0, 0, 144, 0, 256, 256}, {256, 256, 0, 0, 0, 144, 256, 256},
                               {256, 256, 0, 0, 144, 144, 256, 256}}},
      {F, 1000, 900, 400, 360, {{256, 230, 0, 13, 0, 0, 400, 360}, {256, 256, 0, 0, 0, 0, 256, 256},
                                {256, 256, 0, 0, 144, 0, 256, 256}, {256, 256, 0, 0, 0, 104, 256, 256},
                                {256, 256, 0, 0, 144, 104, 256, 256}}},
      // Too wide for three tiles: the letterboxed frame alone.
      {F, 4000, 1000, 256, 64, {{256, 64, 0, 96, 0, 0, 256, 64}}},
      // A frame one pixel wide keeps a one-pixel image.
      {F, 1, 1000, 1, 256, {{1, 256, 127, 0, 0, 0, 1, 256}}},
  };
  // Person squares (x0, y0, w, h, frame uv, y up) the last result asked for.
  const float people[3][4] = {{0.25f, 0.5f, 0.2f, 0.3f}, {0.9f, -0.2f, 0.3f, 0.4f}, {0.1f, 0.1f, 0.1f, 0.1f}};
  const LayoutRow withPeople[] = {
      // 4:3: snapped to the 341 x 256 grid; the second moved inside the frame;
      // a third is not read.
      {F, 640, 480, 341, 256, {{256, 192, 0, 32, 0, 0, 341, 256}, {256, 256, 0, 0, 0, 0, 256, 256},
                               {256, 256, 0, 0, 85, 0, 256, 256}, {256, 256, 0, 0, 85, 51, 68, 77},
                               {256, 256, 0, 0, 239, 154, 102, 102}}},
      // Near square: the box, the corners and the people.
      {F, 512, 512, 400, 400, {{256, 256, 0, 0, 0, 0, 400, 400}, {256, 256, 0, 0, 0, 0, 256, 256},
                               {256, 256, 0, 0, 144, 0, 256, 256}, {256, 256, 0, 0, 0, 144, 256, 256},
                               {256, 256, 0, 0, 144, 144, 256, 256}, {256, 256, 0, 0, 100, 80, 80, 120},
                               {256, 256, 0, 0, 280, 240, 120, 160}}},
  };
  for (const LayoutRow& r : withPeople) {
    const AnalysisLayout l = fx::analysisLayout(r.shot, r.w, r.h, people, 3);
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + " with people");
    ASSERT_EQ(l.viewCount, int(r.views.size()));
    for (int v = 0; v < l.viewCount; ++v) {
      const AnalysisView& got = l.views[v];
      const ViewRow& want = r.views[size_t(v)];
      SCOPED_TRACE("view " + std::to_string(v));
      EXPECT_EQ(got.gridX, want.gridX);
      EXPECT_EQ(got.gridY, want.gridY);
      EXPECT_EQ(got.gridWidth, want.gridW);
      EXPECT_EQ(got.gridHeight, want.gridH);
      EXPECT_FLOAT_EQ(got.region[0], float(want.gridX) / float(r.gridW));
      EXPECT_FLOAT_EQ(got.region[1], float(r.gridH - want.gridY - want.gridH) / float(r.gridH));
      EXPECT_FLOAT_EQ(got.region[2], float(want.gridW) / float(r.gridW));
      EXPECT_FLOAT_EQ(got.region[3], float(want.gridH) / float(r.gridH));
    }
  }
  // Close-up reads no person squares.
  EXPECT_EQ(fx::analysisLayout(C, 640, 480, people, 3).viewCount, 1);

  for (const LayoutRow& r : rows) {
    const AnalysisLayout l = fx::analysisLayout(r.shot, r.w, r.h);
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + (r.shot == F ? " Full Body" : " Close-up"));
    EXPECT_EQ(l.shot, r.shot);
    EXPECT_EQ(l.gridWidth, r.gridW);
    EXPECT_EQ(l.gridHeight, r.gridH);
    ASSERT_EQ(l.viewCount, int(r.views.size()));
    size_t bytes = 0;
    for (int v = 0; v < l.viewCount; ++v) {
      const AnalysisView& got = l.views[v];
      const ViewRow& want = r.views[size_t(v)];
      SCOPED_TRACE("view " + std::to_string(v));
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.height, want.height);
      EXPECT_EQ(got.netX, want.netX);
      EXPECT_EQ(got.netY, want.netY);
      EXPECT_EQ(got.gridX, want.gridX);
      EXPECT_EQ(got.gridY, want.gridY);
      EXPECT_EQ(got.gridWidth, want.gridW);
      EXPECT_EQ(got.gridHeight, want.gridH);
      // The region is the grid rectangle's share of the frame (y up).
      EXPECT_FLOAT_EQ(got.region[0], float(want.gridX) / float(r.gridW));
      EXPECT_FLOAT_EQ(got.region[2], float(want.gridW) / float(r.gridW));
      EXPECT_FLOAT_EQ(got.region[1], float(r.gridH - want.gridY - want.gridH) / float(r.gridH));
      EXPECT_FLOAT_EQ(got.region[3], float(want.gridH) / float(r.gridH));
      bytes += size_t(want.width) * size_t(want.height) * 4;
    }
    EXPECT_EQ(l.viewBytes(), bytes);
  }
}

// A network output that holds, at each image pixel, a linear function of the
// frame point that pixel shows comes back onto the grid as that function of
// each grid pixel's own frame point: the view lands where it was taken. Black
// bars around a letterboxed image carry a value no frame point has, so that
// reading them shows too.
TEST(AnalysisLayout, EveryViewMapsBackOntoTheFrame) {
  const int32_t sizes[][2] = {{640, 480}, {1920, 1080}, {1080, 1920}, {2560, 1080}, {1000, 900}, {480, 640},
                              {512, 512}};
  const float people[2][4] = {{0.3f, 0.2f, 0.2f, 0.35f}, {0.7f, 0.5f, 0.25f, 0.3f}};
  for (const auto& s : sizes) {
    const AnalysisLayout l = fx::analysisLayout(Shot::kFullBody, s[0], s[1], people, 2);
    for (int v = 0; v < l.viewCount; ++v) {
      const AnalysisView& view = l.views[v];
      SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " view " + std::to_string(v));
      for (int axis = 0; axis < 2; ++axis) {
        // f = 1 + frame u (axis 0) or 1 + frame v, y up (axis 1).
        std::vector<float> net(size_t(fx::kSquareNet) * fx::kSquareNet, 100.0f);
        for (int32_t j = 0; j < view.height; ++j)
          for (int32_t i = 0; i < view.width; ++i) {
            const float u = view.region[0] + (float(i) + 0.5f) / float(view.width) * view.region[2];
            const float vv = view.region[1] + (1.0f - (float(j) + 0.5f) / float(view.height)) * view.region[3];
            net[size_t(view.netY + j) * fx::kSquareNet + size_t(view.netX + i)] = 1.0f + (axis == 0 ? u : vv);
          }
        std::vector<float> grid(size_t(l.gridWidth) * size_t(l.gridHeight), 0.0f);
        fx::mergeViewMask(l, v, net.data(), grid.data());
        // Within half an image pixel (the edge pixels repeat outward).
        const float tol = 0.5f * (axis == 0 ? view.region[2] / float(view.width) : view.region[3] / float(view.height)) +
                          1e-5f;
        int wrong = 0;
        for (int32_t gy = 0; gy < l.gridHeight; ++gy)
          for (int32_t gx = 0; gx < l.gridWidth; ++gx) {
            const float got = grid[size_t(gy) * size_t(l.gridWidth) + size_t(gx)];
            const bool inRect = gx >= view.gridX && gx < view.gridX + view.gridWidth && gy >= view.gridY &&
                                gy < view.gridY + view.gridHeight;
            if (!inRect) {
              wrong += got != 0.0f;
              continue;
            }
            const float u = (float(gx) + 0.5f) / float(l.gridWidth);
            const float vv = 1.0f - (float(gy) + 0.5f) / float(l.gridHeight);
            const float want = 1.0f + (axis == 0 ? u : vv);
            if (std::fabs(got - want) > tol) {
              if (wrong < 3) ADD_FAILURE() << "axis " << axis << " grid " << gx << "," << gy << ": " << got << " vs " << want;
              ++wrong;
            }
          }
        EXPECT_EQ(wrong, 0) << "axis " << axis;
      }
    }
  }
}

// A view on the grid one to one is copied exactly; views are combined by
// their maximum.
TEST(AnalysisLayout, TilesCopyExactlyAndCombineByMaximum) {
  const AnalysisLayout l = fx::analysisLayout(Shot::kFullBody, 1920, 1080);
  ASSERT_EQ(l.viewCount, 3);
  std::vector<float> a(size_t(fx::kSquareNet) * fx::kSquareNet), b(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = float(i % 997) / 997.0f;
    b[i] = float(i % 499) / 499.0f;
  }
  std::vector<float> grid(size_t(l.gridWidth) * size_t(l.gridHeight), 0.0f);
  fx::mergeViewMask(l, 1, a.data(), grid.data());
  fx::mergeViewMask(l, 2, b.data(), grid.data());
  const AnalysisView& t1 = l.views[1];
  const AnalysisView& t2 = l.views[2];
  for (int32_t gy = 0; gy < l.gridHeight; ++gy)
    for (int32_t gx = 0; gx < l.gridWidth; ++gx) {
      float want = 0.0f;
      if (gx >= t1.gridX && gx < t1.gridX + 256) want = a[size_t(gy) * 256 + size_t(gx - t1.gridX)];
      if (gx >= t2.gridX && gx < t2.gridX + 256) want = std::max(want, b[size_t(gy) * 256 + size_t(gx - t2.gridX)]);
      ASSERT_EQ(grid[size_t(gy) * size_t(l.gridWidth) + size_t(gx)], want) << gx << "," << gy;
    }
}

}  // namespace
