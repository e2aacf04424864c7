#include "subject/mask_components.h"

#include <algorithm>
#include <cstddef>

namespace fx {

MaskComponent largestComponent(const float* m, int32_t w, int32_t h, int32_t* labels, int32_t* stack) {
  const int32_t n = w * h;
  std::fill(labels, labels + n, 0);
  MaskComponent best;
  int32_t next = 1;
  for (int32_t start = 0; start < n; ++start) {
    if (labels[start] != 0 || !(m[start] >= 0.5f)) continue;
    MaskComponent c;
    c.label = next++;
    c.minCol = c.maxCol = start % w;
    c.minRow = c.maxRow = start / w;
    // A pixel is labelled when pushed, so each is pushed at most once and the
    // stack never holds more than w x h entries.
    int32_t top = 0;
    labels[start] = c.label;
    stack[top++] = start;
    while (top > 0) {
      const int32_t p = stack[--top];
      ++c.count;
      const int32_t x = p % w, y = p / w;
      c.minCol = std::min(c.minCol, x);
      c.maxCol = std::max(c.maxCol, x);
      c.minRow = std::min(c.minRow, y);
      c.maxRow = std::max(c.maxRow, y);
      const auto visit = [&](int32_t q) {
        if (labels[q] == 0 && m[q] >= 0.5f) {
          labels[q] = c.label;
          stack[top++] = q;
        }
      };
      if (x > 0) visit(p - 1);
      if (x < w - 1) visit(p + 1);
      if (y > 0) visit(p - w);
      if (y < h - 1) visit(p + w);
    }
    if (c.count > best.count) best = c;
  }
  return best;
}

}  // namespace fx
