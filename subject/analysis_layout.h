// Which parts of a frame the analysis reads back and where their network
// masks land in the frame's mask grid. "Close-up" reads the whole frame
// once, stretched to the network's size (256 x 144 from an aspect of 1.3 up,
// else 256 x 256). "Full Body" never stretches: the whole frame goes into the
// square network with its aspect kept, on black bars; frames clearly wider or
// taller than square are also read as overlapping square tiles along the long
// side (the short side across), near-square ones as four squares of 0.64 of
// the short side in the corners, at the tiles' higher resolution; and squares
// around the people of the last result (the per-person stage) are read at
// the network's size.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fx {

enum class Shot : int32_t { kCloseUp = 0, kFullBody = 1 };

// Side of the square network the Full Body views feed.
constexpr int32_t kSquareNet = 256;

// One image read back for the analysis.
struct AnalysisView {
  // The part of the frame it shows: x0, y0, w, h in frame uv, y up.
  float region[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  int32_t width = 0, height = 0;  // pixels read back
  // Where the image sits in the square network's input (left column, top
  // row); the rest of the input is black. Unused by "Close-up".
  int32_t netX = 0, netY = 0;
  // The rectangle of the mask grid it covers (left column, top row, size).
  // An image of the rectangle's size maps onto it pixel for pixel; another
  // size is resampled, pixel centres on pixel centres.
  int32_t gridX = 0, gridY = 0, gridWidth = 0, gridHeight = 0;
};

// Squares around people found in the last result, read at the network's
// size so that small people are seen larger.
constexpr int kMaxPersonViews = 2;

struct AnalysisLayout {
  static constexpr int kMaxViews = 5 + kMaxPersonViews;
  Shot shot = Shot::kCloseUp;
  int32_t gridWidth = 0, gridHeight = 0;  // the mask the analysis produces
  int32_t viewCount = 0;
  AnalysisView views[kMaxViews];

  // Bytes of all views read back (RGBA), one after the other in view order.
  size_t viewBytes() const;
};

// The layout for a frame of width x height pixels. "Full Body" adds a view
// for each of the first kMaxPersonViews `personRegions` (x0, y0, w, h in
// frame uv, y up, as personRegions below gives them), snapped to the grid.
AnalysisLayout analysisLayout(Shot shot, int32_t width, int32_t height, const float (*personRegions)[4] = nullptr,
                              int personCount = 0);

// Where to look closer next time: squares around the largest people of a
// mask grid (labels from largestComponent; people are regions of more than
// 1/400 of the grid), a quarter larger than each person's box, for people
// whose square is below 3/4 of the grid's short side (larger ones the tiles
// already see at full resolution). Returns the number written, largest
// first, at most kMaxPersonViews.
int personRegions(const int32_t* labels, int32_t gridWidth, int32_t gridHeight, float (*regions)[4]);

// Maps view `v`'s network output onto the grid: for every grid pixel of the
// view's rectangle, the output at the same point of the frame (bilinear,
// edges repeated) is written to `grid` when it is larger than what is there.
// `netOutput` is the network's whole output, kSquareNet x kSquareNet, top row
// first; `grid` is the layout's grid, top row first.
void mergeViewMask(const AnalysisLayout& layout, int v, const float* netOutput, float* grid);

}  // namespace fx
