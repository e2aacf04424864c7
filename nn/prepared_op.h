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
  // The activation step that may be computed in this op's sweep (-1: none),
  // whatever the kernel build.
  int32_t follower = -1;
  // The Add step that may be computed in the same sweep after that
  // activation (addAfterFollower) or, without one, after this op alone
  // (addDirect); -1: none.
  int32_t addAfterFollower = -1;
  int32_t addDirect = -1;
  // With the selected build: the activation and Add steps this op's kernel
  // writes (-1: none), and whether this step was written by an op before it.
  int32_t post = -1;
  int32_t addPost = -1;
  bool absorbed = false;
};

}  // namespace fx
