/*
 * Opens a plugin library by name, first creating a headless GL context when asked, and routes its
 * log lines into one process-wide list. Every instance it makes is remembered, so the destructor
 * can deinstantiate each of them before closing the library.
 */
#include "tests/support/plugin_host.h"

namespace testhost {

std::vector<std::string>& logLines() {
  static std::vector<std::string> lines;
  return lines;
}

void captureLog(char* line) { logLines().emplace_back(line); }

std::string pluginPath(const char* name) {
  // The shipped plugins live in one directory, the tests' own in another.
  std::string shipped = std::string(FX_PLUGIN_DIR) + "/" + name + ".so";
  // Names starting with FxTest resolve under FX_TEST_PLUGIN_DIR, and all others under
  // FX_PLUGIN_DIR.
  return std::string(name).rfind("FxTest", 0) == 0 ? std::string(FX_TEST_PLUGIN_DIR) + "/" + name + ".so" : shipped;
}

PluginHost::PluginHost(const char* pluginName, bool withGL) {
  // On failure ok_ stays false and error_ holds the reason.
  if (withGL && !gl_.create(error_)) return;
  if (!lib_.open(pluginPath(pluginName), error_)) return;
  lib_.setLogCallback(&captureLog);
  ok_ = true;
}

PluginHost::~PluginHost() {
  for (void* inst : instances_) lib_.deinstantiate(inst);
  lib_.close();
}

void* PluginHost::instantiate(uint32_t w, uint32_t h) {
  std::string err;
  void* inst = lib_.instantiate(w, h, err);
  if (inst) instances_.push_back(inst);
  return inst;
}

}  // namespace testhost
