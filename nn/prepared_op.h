// One op record as the executor runs it: the record, and its weights
// converted (and for Conv2D reordered) once at load.
#pragma once
#include <vector>

#include "nn/model.h"

namespace fx {

struct PreparedOp {
  OpDesc desc;
  std::vector<float> weights;  // Conv2D: reordered to (ky, kx, ci, co); others: table order
  std::vector<float> bias;     // Cout values for the three convolutions, else empty
};

}  // namespace fx
