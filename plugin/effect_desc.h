// The constant description of the one effect a library carries: its name for
// the host, its parameters and the factory that makes the effect object.
// Everything effect-specific is data here; the plugin frame is generic.
#pragma once
#include <cstdint>

namespace fx {

class Effect;

enum class ParamType : int32_t { Float = 0, Bool = 1, Event = 2, Option = 3 };

// Feature bits of EffectDesc::flags.
constexpr uint32_t kSubjectIsolation = 1u << 0;
constexpr uint32_t kFaceDetection = 1u << 1;

struct ParamDesc {
  const char* name;
  int32_t type;          // a ParamType value; others keep a slot but are not registered
  float defaultValue;    // the stored value a new instance starts with
  const char* group;     // host group, or null
  const char* options;   // Option: element names separated by "|"
  const char* range;     // Float: "min|max|printf format" for the display text
};

struct EffectDesc {
  const char* uniqueId;     // 4 characters
  const char* displayName;  // host name (first 16 characters), program label, log prefix
  const char* slug;
  const char* description;
  uint32_t flags;
  const ParamDesc* paramTable;
  int32_t paramCount;       // also the number of values the effect shader sees in uP
  Effect* (*factory)();     // caller owns the result
  // The table's last N entries go after the frame's own parameters ("Mix",
  // "Person", "Edge Soft") in the host's order, so that a parameter added
  // after a release leaves every earlier index where hosts saved it. The
  // effect still sees its values in table order.
  int32_t paramsAfterFrame = 0;
};

// The library's one descriptor, defined by the effect's own source.
const EffectDesc& effectDesc();

}  // namespace fx
