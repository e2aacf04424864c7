// Loads an FFGL 2 plugin library and talks to it through plugMain only, the
// way a VJ host does. Knows the binary interface, nothing of any plugin.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ffgl/abi.h"

namespace host {

struct ParamInfo {
  uint32_t index = 0;
  std::string name;
  uint32_t type = 0;
  float defaultValue = 0.0f;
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

  // dlopen + plugMain lookup + get info + initialise. False with a message on failure.
  bool open(const std::string& path, std::string& error);
  // De-initialise and dlclose.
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
};

// The instance pointer that a failed instantiation returns.
inline bool instanceFailed(const void* p) {
  return p == nullptr || reinterpret_cast<uintptr_t>(p) == ffgl::kFail ||
         reinterpret_cast<uintptr_t>(p) == ~uintptr_t(0);
}

}  // namespace host
