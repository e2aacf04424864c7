// Sparse constant tensors (TFLite's SparsityParameters) expanded into their
// dense row-major values at conversion time, so the engine only ever sees
// dense weights.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/fxconvert/tflite.h"

namespace fxm {

// Writes the dense tensor of `shape` (row-major, zeros where nothing is
// stored) whose stored values, in traversal order, are `values`. Returns
// false with a reason when the description is inconsistent in any way:
// orders that are not permutations, blocks that do not divide their
// dimension, segments out of order or out of range, indices out of range or
// repeated, or a value count other than the description's.
bool densify(const std::vector<int32_t>& shape, const TfSparsity& sparsity, const std::vector<uint16_t>& values,
             std::vector<uint16_t>& dense, std::string& error);

}  // namespace fxm
