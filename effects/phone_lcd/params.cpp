// The Phone LCD parameter table. Its order is the host's parameter order and
// the effect shader's uP slot order.
#include "effects/phone_lcd/params.h"

namespace fx {

const ParamDesc kPhoneLcdParams[kPhoneLcdParamCount] = {
    {"Pixel Size", int32_t(ParamType::Float), 0.45f, "Look", nullptr, "2|24|%.1f px"},
    {"Level", int32_t(ParamType::Float), 0.73f, "Look", nullptr, "-50|50|%.0f"},
    {"Dither", int32_t(ParamType::Float), 0.0f, "Look", nullptr, "0|100|%.0f %%"},
    {"Pixel Grid", int32_t(ParamType::Float), 0.35f, "Look", nullptr, "0|100|%.0f %%"},
    {"Screen", int32_t(ParamType::Option), 0.0f, "Look", "Green|Grey|Blue Light|Amber|Orange Night", nullptr},
    {"Invert", int32_t(ParamType::Bool), 0.0f, "Look", nullptr, nullptr},
    {"Scanlines", int32_t(ParamType::Float), 0.7f, "Look", nullptr, "0|100|%.0f %%"},
    {"Auto Level", int32_t(ParamType::Bool), 1.0f, "Look", nullptr, nullptr},
};

}  // namespace fx
