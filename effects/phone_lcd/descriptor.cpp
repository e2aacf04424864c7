// The Phone LCD library's one effect descriptor: its host-facing name, its
// eight parameters and the factory of the effect.
#include "effects/phone_lcd/factory.h"
#include "plugin/effect_desc.h"

namespace fx {

namespace {

const ParamDesc kPhoneLcdParams[] = {
    {"Pixel Size", int32_t(ParamType::Float), 0.45f, "Look", nullptr, "2|24|%.1f px"},
    {"Level", int32_t(ParamType::Float), 0.73f, "Look", nullptr, "-50|50|%.0f"},
    {"Dither", int32_t(ParamType::Float), 0.0f, "Look", nullptr, "0|100|%.0f %%"},
    {"Pixel Grid", int32_t(ParamType::Float), 0.35f, "Look", nullptr, "0|100|%.0f %%"},
    {"Screen", int32_t(ParamType::Option), 0.0f, "Look", "Green|Grey|Blue Light|Amber|Orange Night", nullptr},
    {"Invert", int32_t(ParamType::Bool), 0.0f, "Look", nullptr, nullptr},
    {"Scanlines", int32_t(ParamType::Float), 0.7f, "Look", nullptr, "0|100|%.0f %%"},
    {"Auto Level", int32_t(ParamType::Bool), 1.0f, "Look", nullptr, nullptr},
};

const EffectDesc kPhoneLcdDesc = {
    "Zu09",
    "Zun FX PhoneLCD",
    "zun-fx-phonelcd",
    "Two-tone monochrome phone LCD: dithered dark pixels on a green backlight (https://zunfx.example)",
    0,
    kPhoneLcdParams,
    int32_t(sizeof kPhoneLcdParams / sizeof kPhoneLcdParams[0]),
    &createPhoneLcd,
};

}  // namespace

const EffectDesc& effectDesc() { return kPhoneLcdDesc; }

}  // namespace fx
