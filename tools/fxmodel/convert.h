// TFLite file -> model tables (tensor shapes, op records, half-precision
// weights) that the engine runs exactly as the network is defined.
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
  int32_t inputId = 0, outputId = 0, outputId2 = -1, outputCount = 1;

  fx::ModelDesc desc() const {
    return fx::ModelDesc{tensors.data(), static_cast<int32_t>(tensors.size()),
                         ops.data(),     static_cast<int32_t>(ops.size()),
                         weights.data(), static_cast<int32_t>(weights.size()),
                         inputId,        outputId,
                         outputId2,      outputCount};
  }
};

// Converts a whole TFLite file held in memory. On failure returns false with
// a message naming the operator and its index where one is at fault; never
// reads outside [data, data + size).
bool convertTflite(const uint8_t* data, size_t size, Tables& out, std::string& error);

// True when `name` can name the generated table: an identifier that is
// neither a keyword nor reserved to the implementation.
bool isIdentifier(const std::string& name);

// Writes NAME.cpp defining `extern const fx::ModelDesc NAME` into dir; an
// unusable name or a failed write gives false and leaves no file behind.
bool writeSource(const Tables& t, const std::string& name, const std::string& dir, std::string& error);

}  // namespace fxm
