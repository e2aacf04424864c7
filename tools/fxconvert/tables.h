// Model tables as the converter builds them: tensor shapes, op records and
// half-precision weights, owned, with the descriptor that views them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "nn/model.h"

namespace fxm {

struct Tables {
  std::vector<fx::TensorDesc> tensors;
  std::vector<fx::OpDesc> ops;
  std::vector<uint16_t> weights;
  int32_t inputId = 0;
  std::vector<int32_t> outputIds{0};        // in the order asked for
  std::vector<std::string> outputNames{""};  // each output's tensor name in the file

  // Views these tables; valid while they live unchanged.
  fx::ModelDesc desc() const {
    namePointers_.clear();
    for (const std::string& n : outputNames) namePointers_.push_back(n.c_str());
    const int32_t count = static_cast<int32_t>(outputIds.size());
    return fx::ModelDesc{tensors.data(),
                         static_cast<int32_t>(tensors.size()),
                         ops.data(),
                         static_cast<int32_t>(ops.size()),
                         weights.data(),
                         static_cast<int32_t>(weights.size()),
                         inputId,
                         count > 0 ? outputIds[0] : -1,
                         count > 1 ? outputIds[1] : -1,
                         count,
                         outputIds.data(),
                         namePointers_.size() == outputIds.size() && count > 0 ? namePointers_.data() : nullptr};
  }

 private:
  mutable std::vector<const char*> namePointers_;
};

}  // namespace fxm
