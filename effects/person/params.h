#pragma once
#include "plugin/effect_desc.h"

namespace fx {

constexpr int32_t kPersonParamCount = 4;
extern const ParamDesc kPersonParams[kPersonParamCount];

// uP slots of the table above, as the shader body reads them.
constexpr int kPersonViewSlot = 0;  // 0 Cut Out, 1 Overlay, 2 Mask
constexpr int kPersonTintSlot = 1;
constexpr int kPersonBackgroundSlot = 2;
constexpr int kPersonSyncSlot = 3;  // 0 Live, 1 Hold Picture

}  // namespace fx
