// Test-side host: a headless GL context plus one loaded plugin library, with
// the plugin's log lines captured. Tests drive the library through plugMain
// only, as a VJ host does.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/headless_gl.h"
#include "host/core/plugin_library.h"

namespace testhost {

// Lines the plugin delivered to its log callback, in order.
std::vector<std::string>& logLines();
void captureLog(char* line);

// Paths of the plugin libraries built next to the tests.
std::string pluginPath(const char* name);

class PluginHost {
 public:
  explicit PluginHost(const char* pluginName, bool withGL = true);
  ~PluginHost();

  host::PluginLibrary& lib() { return lib_; }
  void* instantiate(uint32_t w = 320, uint32_t h = 180);
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  host::HeadlessGL gl_;
  host::PluginLibrary lib_;
  std::vector<void*> instances_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace testhost
