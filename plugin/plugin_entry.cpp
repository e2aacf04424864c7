// Registers the plugin information with our FFGL layer when the library
// loads, from the library's one effect descriptor.
#include "ffgl/plugin_info.h"
#include "plugin/effect_desc.h"
#include "plugin/fx_plugin.h"
#include "subject/subject.h"

namespace {

ffgl::CFFGLPlugin* makeFxPlugin() { return new FxPlugin(); }

void deinitialiseLibrary() {
  if (auto release = fx::libraryAnalysis().releaseIdle) release();
}

const bool kRegistered = [] {
  const fx::EffectDesc& d = fx::effectDesc();
  ffgl::PluginRegistration reg;
  reg.factory = &makeFxPlugin;
  reg.uniqueId = d.uniqueId;
  reg.name = d.displayName;
  reg.apiMajor = 2;
  reg.apiMinor = 1;
  reg.pluginMajor = 1;
  reg.pluginMinor = 0;
  reg.pluginType = ffgl::kPluginTypeEffect;
  reg.description = d.description;
  reg.about = "Zun FX team (https://zunfx.example)";
  reg.deinitialise = &deinitialiseLibrary;
  ffgl::registerPlugin(reg);
  return true;
}();

}  // namespace
