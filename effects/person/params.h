#pragma once
#include "plugin/effect_desc.h"

namespace fx {

constexpr int32_t kPersonParamCount = 6;
extern const ParamDesc kPersonParams[kPersonParamCount];

// uP slots of the table above, as the shader body reads them.
constexpr int kPersonViewSlot = 0;  // 0 Cut Out, 1 Overlay, 2 Mask, 3 Blur Background
constexpr int kPersonTintSlot = 1;
constexpr int kPersonBackgroundSlot = 2;
constexpr int kPersonSyncSlot = 3;  // 0 Live, 1 Hold Picture
constexpr int kPersonBlurSlot = 4;  // 0..1 of kPersonBlurMaxRadius
constexpr int kPersonShotSlot = 5;  // 0 Close-up, 1 Full Body

constexpr float kPersonBlurView = 3.0f;
constexpr float kPersonBlurMaxRadius = 64.0f;  // pixels at a 1080-pixel short side

}  // namespace fx
