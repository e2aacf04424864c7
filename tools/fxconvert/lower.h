// Lowering: a TFLite file's operators into our op records, refusing whatever
// the engine could not run exactly as the network is defined.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/fxconvert/tables.h"

namespace fxm {

// Converts a whole TFLite file held in memory. On failure returns false with
// a message naming the operator and its index where one is at fault; never
// reads outside [data, data + size). `outputs` names the file's outputs the
// tables keep, in that order (all of them in the file's order when empty);
// operators none of them depends on are left out.
bool convertTflite(const uint8_t* data, size_t size, Tables& out, std::string& error,
                   const std::vector<std::string>& outputs = {});

}  // namespace fxm
