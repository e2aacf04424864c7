// What a plugin library tells the host about itself, registered once at load
// time, together with the factory the dispatcher uses to make instances.
#pragma once
#include <cstdint>

#include "ffgl/abi.h"

namespace ffgl {

class CFFGLPlugin;

struct PluginRegistration {
  CFFGLPlugin* (*factory)() = nullptr;  // may throw; the dispatcher catches
  const char* uniqueId = "";            // first 4 characters are taken
  const char* name = "";                // first 16 characters are taken
  uint32_t apiMajor = 2, apiMinor = 1;
  uint32_t pluginMajor = 1, pluginMinor = 0;
  uint32_t pluginType = kPluginTypeEffect;
  const char* description = "";
  const char* about = "";
  // Frees what the library keeps between instances; called when the host
  // de-initialises it. Must not throw.
  void (*deinitialise)() = nullptr;
};

// Stores the registration; the plugin library calls this from a static
// initialiser so that it is in place before the host's first call.
void registerPlugin(const PluginRegistration& reg);

}  // namespace ffgl
