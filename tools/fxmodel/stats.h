// Figures of a model table: op counts and the multiply-adds of one run.
#pragma once
#include <cstdint>
#include <string>

#include "nn/model.h"

namespace fxm {

const char* opName(int32_t code);

// Multiply-adds of the convolutions, every kernel tap counted.
int64_t multiplyAdds(const fx::ModelDesc& m);

std::string shapeText(const fx::TensorDesc& t);

}  // namespace fxm
