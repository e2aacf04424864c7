/*
 * Wraps one loaded FFGL plugin library. open() checks the file or makes a private copy of it,
 * loads it, finds plugMain, copies the plugin information block and initialises the plugin;
 * close() de-initialises, unloads and resets that state. Every later query goes through call(),
 * which answers with the fail value while no plugMain is held. callU and callP pack a plain number
 * or a pointer into the Mixed argument. queryParameters, instantiate and the instance helpers turn
 * FFGL codes into host values, and text answers are copied into std::string at once.
 */
#include "host/core/plugin_library.h"

#include <cstring>

#include "host/core/library_file.h"
#include "host/core/shared_library.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace host {

using ffgl::Mixed;

PluginLibrary::~PluginLibrary() { close(); }

bool PluginLibrary::open(const std::string& path, std::string& error, bool privateCopy) {
  // Closing first lets one object be reopened on another file: the previous plugin is
  // de-initialised and unloaded before the new file is checked.
  close();
  fileRefused_ = false;
  std::string loadPath = path;
  // With privateCopy, makePrivateCopy points loadPath at the copy; without it, loadPath stays
  // equal to path. Either refusal sets fileRefused_.
  if (privateCopy ? !makePrivateCopy(path, loadPath, error) : !checkLibraryFile(path, error)) {
    fileRefused_ = true;
    return false;
  }
  void* h = openSharedLibrary(loadPath, error);
#ifndef _WIN32
  // Only a private copy differs from path, and its file is removed right after the load attempt,
  // whether or not the load succeeded.
  if (loadPath != path) {
    unlink(loadPath.c_str());  // a loaded library stays mapped
    // Messages name the file that was asked for, not the copy.
    for (size_t at; (at = error.find(loadPath)) != std::string::npos;) error.replace(at, loadPath.size(), path);
  }
#endif
  if (!h) return false;
  // plugMain is the one required export; SetLogCallback below is optional and stays null when
  // absent.
  auto pm = reinterpret_cast<ffgl::PlugMainFn>(findSymbol(h, "plugMain"));
  if (!pm) {
    error = "'" + path + "' is not an FFGL plugin: it exports no plugMain";
    closeSharedLibrary(h);
    return false;
  }
  // From here on, failures go through close(). Because plugMain_ is already set, close() sends
  // kDeinitialise to the plugin too.
  handle_ = h;
  plugMain_ = pm;
  setLog_ = reinterpret_cast<ffgl::SetLogCallbackFn>(findSymbol(h, "SetLogCallback"));

  // Both a kFail number and a null pointer count as no information block.
  Mixed r = call(ffgl::kGetInfo, ffgl::mixedUInt(0));
  if (r.UIntValue == ffgl::kFail || r.PointerValue == nullptr) {
    error = "'" + path + "': plugMain returned no plugin information";
    close();
    return false;
  }
  // The block is copied by value, so later reads come from info_ rather than from the plugin's
  // memory.
  std::memcpy(&info_, r.PointerValue, sizeof info_);
  if (callU(ffgl::kInitialise, 0) != ffgl::kSuccess) {
    error = "'" + path + "': plugin initialisation failed";
    close();
    return false;
  }
  return true;
}

uint32_t PluginLibrary::frameInputs() const {
  if (info_.pluginType == kPluginTypeSource) return 0;
  if (info_.pluginType != kPluginTypeMixer) return 1;
  const uint32_t least = callU(ffgl::kGetPluginCaps, ffgl::kCapMinInputs);
  // A mixer answering 3 gets 3. One answering 1, 5 (above kMaxInputs of 4) or kFail gets 2.
  return least != ffgl::kFail && least > 2 && least <= kMaxInputs ? least : 2;
}

std::string pluginTypeName(uint32_t type) {
  switch (type) {
    case ffgl::kPluginTypeEffect: return "effect";
    case kPluginTypeSource: return "source";
    case kPluginTypeMixer: return "mixer";
  }
  return "type " + std::to_string(type);
}

std::string paramTypeName(uint32_t type) {
  switch (type) {
    case ffgl::kTypeBoolean: return "boolean";
    case ffgl::kTypeEvent: return "event";
    case ffgl::kTypeRed: return "red";
    case ffgl::kTypeGreen: return "green";
    case ffgl::kTypeBlue: return "blue";
    case ffgl::kTypeXPos: return "x position";
    case ffgl::kTypeYPos: return "y position";
    case ffgl::kTypeStandard: return "standard";
    case ffgl::kTypeOption: return "option";
    case ffgl::kTypeBuffer: return "buffer";
    case ffgl::kTypeInteger: return "integer";
    case ffgl::kTypeFile: return "file";
    case ffgl::kTypeText: return "text";
    case ffgl::kTypeHue: return "hue";
    case ffgl::kTypeSaturation: return "saturation";
    case ffgl::kTypeBrightness: return "brightness";
    case ffgl::kTypeAlpha: return "alpha";
  }
  return "type " + std::to_string(type);
}

void PluginLibrary::close() {
  // De-initialise before unloading, because plugMain's code goes away with the library. Resetting
  // info_ leaves a closed object with an empty name and ID.
  if (plugMain_) call(ffgl::kDeinitialise, ffgl::mixedUInt(0));
  closeSharedLibrary(handle_);
  handle_ = nullptr;
  plugMain_ = nullptr;
  setLog_ = nullptr;
  info_ = {};
}

Mixed PluginLibrary::call(uint32_t code, Mixed input, void* instance) const {
  // A closed library answers every code with the fail value instead of calling through a null
  // pointer.
  if (!plugMain_) return ffgl::mixedFail();
  return plugMain_(code, input, instance);
}

uint32_t PluginLibrary::callU(uint32_t code, uint32_t input, void* instance) const {
  // callU and callP keep only the numeric member of the answer, so they suit codes that return a
  // status or the bits of a float.
  return call(code, ffgl::mixedUInt(input), instance).UIntValue;
}

uint32_t PluginLibrary::callP(uint32_t code, const void* input, void* instance) const {
  return call(code, ffgl::mixedPtr(input), instance).UIntValue;
}

bool PluginLibrary::setLogCallback(ffgl::LogCallbackFn cb) const {
  if (!setLog_) return false;
  setLog_(cb);
  return true;
}

// The ID and name fields are fixed at 4 and 16 bytes and need not end in a null; strnlen stops at
// the field's end, so a 16-character name comes back whole.
std::string PluginLibrary::uniqueId() const { return std::string(info_.uniqueId, strnlen(info_.uniqueId, 4)); }

std::string PluginLibrary::name() const { return std::string(info_.name, strnlen(info_.name, 16)); }

const ffgl::PluginExtendedInfo* PluginLibrary::extendedInfo() const {
  Mixed r = call(ffgl::kGetExtendedInfo, ffgl::mixedUInt(0));
  if (r.UIntValue == ffgl::kFail || r.PointerValue == nullptr) return nullptr;
  return static_cast<const ffgl::PluginExtendedInfo*>(r.PointerValue);
}

static std::string textResult(Mixed r) {
  // A null pointer or kFail gives an empty string.
  if (r.PointerValue == nullptr || r.UIntValue == ffgl::kFail) return {};
  return static_cast<const char*>(r.PointerValue);
}

std::vector<ParamInfo> PluginLibrary::queryParameters() const {
  std::vector<ParamInfo> out;
  uint32_t count = callU(ffgl::kGetNumParameters, 0);
  if (count == ffgl::kFail) return out;
  // Registered parameters may leave holes in the index range; probe until
  // `count` of them answered, with a generous bound.
  for (uint32_t index = 0; out.size() < count && index < count + 256; ++index) {
    Mixed nameR = call(ffgl::kGetParameterName, ffgl::mixedUInt(index));
    if (nameR.UIntValue == ffgl::kFail || nameR.PointerValue == nullptr) continue;
    ParamInfo p;
    p.index = index;
    p.name = textResult(nameR);
    p.type = callU(ffgl::kGetParameterType, index);
    // Text and file parameters answer the default query with a string pointer; others answer with
    // a float's bits in the number.
    if (isTextParam(p.type))
      p.defaultText = textResult(call(ffgl::kGetParameterDefault, ffgl::mixedUInt(index)));
    else
      p.defaultValue = ffgl::bitsFloat(callU(ffgl::kGetParameterDefault, index));
    char group[64] = {};
    // The size passed is one less than the buffer, so the zeroed last byte stays a terminator even
    // when the plugin fills its part.
    ffgl::GroupQuery gq{index, {group, sizeof group - 1}};
    if (callP(ffgl::kGetParameterGroup, &gq) == ffgl::kSuccess) p.group = group;
    ffgl::Range range{index, 0.0f, 0.0f};
    // The plugin fills the range through the pointer. Without success, hasRange stays false and
    // ParamInfo's 0 to 1 defaults remain.
    if (callP(ffgl::kGetRange, &range) == ffgl::kSuccess) {
      p.hasRange = true;
      p.rangeMin = range.min;
      p.rangeMax = range.max;
    }
    if (p.type == ffgl::kTypeOption) {
      uint32_t n = callU(ffgl::kGetNumParameterElements, index);
      // At most 1024 elements are read, whatever count the plugin reports; a kFail count reads
      // none.
      for (uint32_t e = 0; n != ffgl::kFail && e < n && e < 1024; ++e) {
        ffgl::ElementRef ref{index, e};
        p.elementNames.push_back(textResult(call(ffgl::kGetParameterElementName, ffgl::mixedPtr(&ref))));
        p.elementValues.push_back(ffgl::bitsFloat(callP(ffgl::kGetParameterElementValue, &ref)));
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

void* PluginLibrary::instantiate(uint32_t width, uint32_t height, std::string& error) const {
  ffgl::Viewport vp{0, 0, width, height};
  Mixed r = call(ffgl::kInstantiateGL, ffgl::mixedPtr(&vp));
  // instanceFailed counts null, kFail and all-ones pointers as refusal.
  if (instanceFailed(r.PointerValue)) {
    error = "the plugin refused to instantiate";
    return nullptr;
  }
  return r.PointerValue;
}

uint32_t PluginLibrary::deinstantiate(void* instance) const {
  return callU(ffgl::kDeinstantiateGL, 0, instance);
}

uint32_t PluginLibrary::setFloat(void* instance, uint32_t index, float value) const {
  // A float travels as its bit pattern in the Mixed's number, matching bitsFloat on the way back
  // in getFloat.
  ffgl::SetParameter sp{index, ffgl::mixedUInt(ffgl::floatBits(value))};
  return callP(ffgl::kSetParameter, &sp, instance);
}

float PluginLibrary::getFloat(void* instance, uint32_t index) const {
  return ffgl::bitsFloat(callU(ffgl::kGetParameter, index, instance));
}

std::string PluginLibrary::displayText(void* instance, uint32_t index) const {
  return textResult(call(ffgl::kGetParameterDisplay, ffgl::mixedUInt(index), instance));
}

}  // namespace host
