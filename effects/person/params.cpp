// The Person parameter table. Its order is the shader's uP slot order and the
// host's parameter order, except that "Blur" and "Shot" (added later) follow
// the frame's "Mix", "Person" and "Edge Soft" so that their saved indices keep
// meaning.
#include "effects/person/params.h"

namespace fx {

const ParamDesc kPersonParams[kPersonParamCount] = {
    // New views go at the end, so that saved values keep their meaning.
    {"View", int32_t(ParamType::Option), 0.0f, "View", "Cut Out|Overlay|Mask|Blur Background", nullptr},
    {"Tint", int32_t(ParamType::Option), 0.0f, "View", "Green|Magenta|Cyan|Yellow|Red", nullptr},
    {"Background", int32_t(ParamType::Float), 0.0f, "View", nullptr, "0|100|%.0f %%"},
    // "Hold Picture" shows the frame the mask was computed from, so cut-out
    // and picture match, a few frames late.
    {"Sync", int32_t(ParamType::Option), 0.0f, "View", "Live|Hold Picture", nullptr},
    // Radius of the background blur at a 1080-pixel short side.
    {"Blur", int32_t(ParamType::Float), 0.5f, "View", nullptr, "0|64|%.1f px"},
    // How the analysis frames the picture: "Close-up" for a person filling
    // much of the frame, "Full Body" for whole people anywhere in any framing.
    {"Shot", int32_t(ParamType::Option), 0.0f, "Person", "Close-up|Full Body", nullptr},
};

}  // namespace fx
