// The person as the largest 4-connected region of a probability mask.
#pragma once
#include <cstdint>

namespace fx {

struct MaskComponent {
  int32_t label = 0;  // 0: the mask has no pixel at 0.5 or above
  int32_t count = 0;
  int32_t minCol = 0, maxCol = 0, minRow = 0, maxRow = 0;
};

// Labels every region of pixels with m >= 0.5 (4-connected, labels 1, 2, ...
// in top-to-bottom, left-to-right order of their first pixel) and returns the
// largest; on equal counts the region found first wins. `m` is w x h, top row
// first. `labels` and `stack` hold w x h values each; labels are written for
// every pixel (0 outside the regions). The fill keeps its own stack, so a mask
// that is person everywhere needs no deep call chain.
MaskComponent largestComponent(const float* m, int32_t w, int32_t h, int32_t* labels, int32_t* stack);

}  // namespace fx
