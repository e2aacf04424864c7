// The Phone LCD library's one effect descriptor: its host-facing name, its
// eight parameters and the factory of the effect.
#include "effects/phone_lcd/factory.h"
#include "effects/phone_lcd/params.h"
#include "plugin/effect_desc.h"

namespace fx {

namespace {

const EffectDesc kPhoneLcdDesc = {
    "Zu09",
    "Zun FX PhoneLCD",
    "zun-fx-phonelcd",
    "Two-tone monochrome phone LCD: dithered dark pixels on a green backlight (https://zunfx.example)",
    0,
    kPhoneLcdParams,
    kPhoneLcdParamCount,
    &createPhoneLcd,
};

}  // namespace

const EffectDesc& effectDesc() { return kPhoneLcdDesc; }

}  // namespace fx
