/*
 * Declares the eight-entry Phone LCD parameter table and its length.
 */
#pragma once
#include "plugin/effect_desc.h"

namespace fx {

constexpr int32_t kPhoneLcdParamCount = 8;
extern const ParamDesc kPhoneLcdParams[kPhoneLcdParamCount];

}  // namespace fx
