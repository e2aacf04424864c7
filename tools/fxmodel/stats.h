// Figures of a model table: op names, the multiply-adds of one run, shapes
// as text.
#pragma once
#include <cstdint>
#include <string>

#include "nn/model.h"

namespace fxm {

// The op kind's name; "(no-op)" for a code outside the op table.
const char* opName(int32_t code);

// Multiply-adds of the convolutions, every kernel tap counted.
int64_t multiplyAdds(const fx::ModelDesc& m);

std::string shapeText(const fx::TensorDesc& t);

}  // namespace fxm
