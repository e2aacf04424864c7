/*
 * Opens a plugin library and fills a LibraryDesc from its instance-free calls, refusing what the
 * hosts cannot run: FFGL below 2, types other than effect and source, effects needing more than
 * one input, and names that dash down to nothing. On success the library stays open in `desc` and
 * its parameters are described with setting names assigned.
 */
#include "host/core/library_desc.h"

namespace host {

bool describeLibrary(const std::string& path, LibraryDesc& desc, std::string& reason) {
  // Set before the open so `desc` names the file even when opening fails.
  desc.path = path;
  if (!desc.lib.open(path, reason, true)) return false;
  const ffgl::PluginInfo& info = desc.lib.info();
  if (info.apiMajorVersion < 2) {
    reason = "'" + path + "' is an FFGL " + std::to_string(info.apiMajorVersion) + " plugin; only FFGL 2 is hosted";
    return false;
  }
  if (info.pluginType != ffgl::kPluginTypeEffect && info.pluginType != kPluginTypeSource) {
    reason = "'" + path + "' is a " + pluginTypeName(info.pluginType) + " plugin; effects and sources are hosted here";
    return false;
  }
  uint32_t minInputs = desc.lib.callU(ffgl::kGetPluginCaps, ffgl::kCapMinInputs);
  // kFail means the plugin gave no answer to the caps query; that is accepted, so only an explicit
  // count above one refuses.
  if (info.pluginType == ffgl::kPluginTypeEffect && minInputs != ffgl::kFail && minInputs > 1) {
    reason = "'" + path + "' needs " + std::to_string(minInputs) + " inputs; an effect here has one";
    return false;
  }
  desc.pluginName = desc.lib.name();
  desc.uniqueId = desc.lib.uniqueId();
  if (dashedLower(desc.pluginName).empty()) {
    reason = "'" + path + "' has no usable plugin name";
    return false;
  }
  if (const ffgl::PluginExtendedInfo* ext = desc.lib.extendedInfo()) {
    if (ext->description) desc.description = ext->description;
    if (ext->about) desc.about = ext->about;
    desc.version = std::to_string(ext->pluginMajorVersion) + "." + std::to_string(ext->pluginMinorVersion);
  }
  desc.params = describeParams(desc.lib);
  return true;
}

}  // namespace host
