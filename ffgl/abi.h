// The FFGL 2 binary interface: function codes, results and the records that
// cross the plugin boundary. Shared by our SDK layer and by our host; nothing
// here knows about any particular plugin.
#pragma once
#include <cstdint>

#include "ffgl/export.h"

namespace ffgl {

// One argument or result slot of the entry point, holding either an integer or a pointer; the
// function code decides which member is meaningful, and on 64-bit targets the slot is
// pointer-sized.
union Mixed {
  uint32_t UIntValue;
  void* PointerValue;
};

constexpr uint32_t kSuccess = 0;
// All bits set; mixedFail returns it as an integer result.
constexpr uint32_t kFail = 0xFFFFFFFFu;

// Function numbers passed as PlugMainFn's code argument; the numbers in the gaps have no name
// here.
enum Code : uint32_t {
  kGetInfo = 0,
  kDeinitialise = 2,
  kGetNumParameters = 4,
  kGetParameterName = 5,
  kGetParameterDefault = 6,
  kGetParameterDisplay = 7,
  kSetParameter = 8,
  kGetParameter = 9,
  kGetPluginCaps = 10,
  kGetExtendedInfo = 13,
  kGetParameterType = 15,
  kGetInputStatus = 16,
  kProcessOpenGL = 17,
  kInstantiateGL = 18,
  kDeinstantiateGL = 19,
  kSetTime = 20,
  kConnect = 21,
  kDisconnect = 22,
  kResize = 23,
  kGetNumParameterElements = 31,
  kGetParameterUsage = 32,
  kGetPluginShortName = 33,
  kInitialise = 34,
  kGetParameterElementName = 35,
  kGetParameterElementValue = 36,
  kSetParameterElementValue = 37,
  kSetBeatInfo = 38,
  kSetHostInfo = 39,
  kSetSampleRate = 40,
  kGetRange = 41,
  kGetThumbnail = 42,
  kEnablePluginCap = 49,
  kGetParameterGroup = 50,
  kGetParameterDisplayName = 51,
};

enum Cap : uint32_t {
  kCapSetTime = 5,
  kCapMinInputs = 10,
  kCapMaxInputs = 11,
  kCapTopLeftTextureOrientation = 16,
};

enum ParamType : uint32_t {
  kTypeBoolean = 0,
  kTypeEvent = 1,
  kTypeRed = 2,
  kTypeGreen = 3,
  kTypeBlue = 4,
  kTypeXPos = 5,
  kTypeYPos = 6,
  kTypeStandard = 10,
  kTypeOption = 11,
  kTypeBuffer = 12,
  kTypeInteger = 13,
  kTypeFile = 14,
  kTypeText = 100,
  kTypeHue = 200,
  kTypeSaturation = 201,
  kTypeBrightness = 202,
  kTypeAlpha = 203,
};

constexpr uint32_t kPluginTypeEffect = 0;

// The arrays are fixed-size, so a four-character id such as the descriptors' fills uniqueId with
// no room for a terminator.
struct PluginInfo {
  uint32_t apiMajorVersion;
  uint32_t apiMinorVersion;
  char uniqueId[4];
  char name[16];
  uint32_t pluginType;
};

struct PluginExtendedInfo {
  uint32_t pluginMajorVersion;
  uint32_t pluginMinorVersion;
  const char* description;
  const char* about;
  uint32_t extendedDataSize;
  void* extendedData;
};

struct Viewport {
  uint32_t x, y, width, height;
};

struct TextureInfo {
  uint32_t width, height;
  uint32_t hardwareWidth, hardwareHeight;
  uint32_t handle;
};

struct ProcessRecord {
  uint32_t numInputTextures;
  TextureInfo** inputTextures;
  uint32_t hostFbo;
};

struct SetParameter {
  uint32_t index;
  Mixed value;
};

struct ElementRef {
  uint32_t param;
  uint32_t element;
};

struct SetElementValue {
  uint32_t param;
  uint32_t element;
  Mixed value;
};

struct BeatInfo {
  float bpm;
  float barPhase;
};

struct HostInfo {
  const char* name;
  const char* version;
};

// min and max apply to the parameter numbered param.
struct Range {
  uint32_t param;
  float min;
  float max;
};

// A text destination: maxToWrite bounds how many bytes may be written at address.
struct TextBuffer {
  char* address;
  uint32_t maxToWrite;
};

struct GroupQuery {
  uint32_t param;
  TextBuffer buffer;
};

struct Thumbnail {
  uint32_t width, height;
  void* rgba;
};

using PlugMainFn = Mixed(FFGL_CALL*)(uint32_t code, Mixed input, void* instance);
using LogCallbackFn = void(FFGL_CALL*)(char* line);
using SetLogCallbackFn = void(FFGL_CALL*)(LogCallbackFn cb);

// Clears the whole pointer-sized slot before writing 32 bits, so on 64-bit targets the upper bytes
// are zero rather than leftover; on a little-endian target, mixedUInt(5) read as a pointer is 5.
inline Mixed mixedUInt(uint32_t v) {
  Mixed m;
  m.PointerValue = nullptr;
  m.UIntValue = v;
  return m;
}
// Constness is dropped because the union has only a void* member.
inline Mixed mixedPtr(const void* p) {
  Mixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}
inline Mixed mixedFail() { return mixedUInt(kFail); }
inline uint32_t floatBits(float f) {
  uint32_t u;
  __builtin_memcpy(&u, &f, 4);
  return u;
}
inline float bitsFloat(uint32_t u) {
  float f;
  __builtin_memcpy(&f, &u, 4);
  return f;
}

}  // namespace ffgl
