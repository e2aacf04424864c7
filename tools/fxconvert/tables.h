// Model tables as the converter builds them: tensor shapes, op records and
// half-precision weights, owned, with the descriptor that views them.
#pragma once
#include <cstdint>
#include <vector>

#include "nn/model.h"

namespace fxm {

struct Tables {
  std::vector<fx::TensorDesc> tensors;
  std::vector<fx::OpDesc> ops;
  std::vector<uint16_t> weights;
  int32_t inputId = 0, outputId = 0, outputId2 = -1, outputCount = 1;

  fx::ModelDesc desc() const {
    return fx::ModelDesc{tensors.data(), static_cast<int32_t>(tensors.size()),
                         ops.data(),     static_cast<int32_t>(ops.size()),
                         weights.data(), static_cast<int32_t>(weights.size()),
                         inputId,        outputId,
                         outputId2,      outputCount};
  }
};

}  // namespace fxm
