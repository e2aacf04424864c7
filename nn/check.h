// Checks a model table against everything the kernels rely on to stay inside
// their buffers: ids in range, shapes that fit each kernel's rule, weight and
// bias ranges inside the weight table.
#pragma once
#include <string>

#include "nn/model.h"

namespace fx::nn {

// True when the executor can run the model without reading or writing
// outside any buffer; otherwise false with a message naming the op.
bool checkModel(const ModelDesc& model, std::string& error);

}  // namespace fx::nn
