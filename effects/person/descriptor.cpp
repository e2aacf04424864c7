// The Person library's one effect descriptor: the performer cut out of the
// picture by the person analyser, or the analysis drawn over the picture.
#include "effects/person/factory.h"
#include "effects/person/params.h"
#include "plugin/effect_desc.h"

namespace fx {

namespace {

const EffectDesc kPersonDesc = {
    "ZuPe",
    "Zun FX Person",
    "zun-fx-person",
    "Person cut-out: the performer over transparency, or the person analysis drawn over the picture "
    "(https://zunfx.example)",
    kSubjectIsolation | kFaceDetection,
    kPersonParams,
    kPersonParamCount,
    &createPerson,
    2,  // "Blur" and "Shot" came after "Mix", "Person" and "Edge Soft" had their places
};

}  // namespace

const EffectDesc& effectDesc() { return kPersonDesc; }

}  // namespace fx
