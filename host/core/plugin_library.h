// Loads an FFGL 2 plugin library and talks to it through plugMain only, the
// way a VJ host does. Knows the binary interface, nothing of any plugin.
// Every host of ours (fxhost, the GStreamer elements, the OBS filters) loads
// plugins through this class.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ffgl/abi.h"

namespace host {

// Plugin types besides ffgl::kPluginTypeEffect (the information block's last field).
constexpr uint32_t kPluginTypeSource = 1;
constexpr uint32_t kPluginTypeMixer = 2;
// The most input textures our hosts hand one frame.
constexpr uint32_t kMaxInputs = 4;

struct ParamInfo {
  uint32_t index = 0;
  std::string name;
  uint32_t type = 0;
  float defaultValue = 0.0f;
  std::string defaultText;  // text and file parameters: their default is text
  std::string group;
  float rangeMin = 0.0f, rangeMax = 1.0f;
  bool hasRange = false;
  std::vector<std::string> elementNames;
  std::vector<float> elementValues;
};

class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // File check (host/core/library_file.h) + load + plugMain lookup + get info +
  // initialise. False with a message on failure; fileRefused() then tells a
  // file that is no whole library (cut short, still being written, a folder)
  // from a library that failed to load or initialise. With `privateCopy` the
  // loader maps a private copy of the file, so that the file may be rebuilt
  // while the library is in use (every command of our hosts loads so).
  bool open(const std::string& path, std::string& error, bool privateCopy = false);
  bool fileRefused() const { return fileRefused_; }
  // De-initialise and unload.
  void close();
  bool isOpen() const { return plugMain_ != nullptr; }
  // The library's entry point (to tell its code apart from others').
  const void* entryPoint() const { return reinterpret_cast<const void*>(plugMain_); }

  ffgl::Mixed call(uint32_t code, ffgl::Mixed input, void* instance = nullptr) const;
  uint32_t callU(uint32_t code, uint32_t input, void* instance = nullptr) const;
  uint32_t callP(uint32_t code, const void* input, void* instance = nullptr) const;

  // Installs the library's log callback; false when the library exports none.
  bool setLogCallback(ffgl::LogCallbackFn cb) const;

  const ffgl::PluginInfo& info() const { return info_; }
  // 0 effect, 1 source, 2 mixer.
  uint32_t pluginType() const { return info_.pluginType; }
  // The number of input textures every frame carries: none for a source, one
  // for an effect, two for a mixer (or its minimum input count when higher).
  uint32_t frameInputs() const;
  std::string uniqueId() const;
  std::string name() const;
  const ffgl::PluginExtendedInfo* extendedInfo() const;

  // Reads every registered parameter through the query codes.
  std::vector<ParamInfo> queryParameters() const;

  // Instantiates with a viewport; null with a message when the plugin refuses.
  void* instantiate(uint32_t width, uint32_t height, std::string& error) const;
  uint32_t deinstantiate(void* instance) const;

  // Instance helpers.
  uint32_t setFloat(void* instance, uint32_t index, float value) const;
  float getFloat(void* instance, uint32_t index) const;
  std::string displayText(void* instance, uint32_t index) const;

 private:
  void* handle_ = nullptr;
  ffgl::PlugMainFn plugMain_ = nullptr;
  ffgl::SetLogCallbackFn setLog_ = nullptr;
  ffgl::PluginInfo info_{};
  bool fileRefused_ = false;
};

// "effect", "source" or "mixer" (or "type N").
std::string pluginTypeName(uint32_t type);
// A parameter type's name: "standard", "option", "hue", ... (or "type N").
std::string paramTypeName(uint32_t type);
// Parameters whose value is text rather than a number.
inline bool isTextParam(uint32_t type) { return type == ffgl::kTypeText || type == ffgl::kTypeFile; }

// The instance pointer that a failed instantiation returns.
inline bool instanceFailed(const void* p) {
  return p == nullptr || reinterpret_cast<uintptr_t>(p) == ffgl::kFail ||
         reinterpret_cast<uintptr_t>(p) == ~uintptr_t(0);
}

}  // namespace host
