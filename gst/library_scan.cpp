#include "gst/library_scan.h"

#include <dirent.h>
#include <elf.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>

namespace gstffgl {

std::unique_ptr<LibraryDesc> describeLibrary(const std::string& path, std::string& reason) {
  auto desc = std::make_unique<LibraryDesc>();
  desc->path = path;
  // A private copy: the file may be rebuilt while GStreamer runs.
  if (!desc->lib.open(path, reason, true)) return nullptr;
  const ffgl::PluginInfo& info = desc->lib.info();
  if (info.apiMajorVersion < 2) {
    reason = "'" + path + "' is an FFGL " + std::to_string(info.apiMajorVersion) + " plugin; only FFGL 2 is hosted";
    return nullptr;
  }
  if (info.pluginType != ffgl::kPluginTypeEffect && info.pluginType != host::kPluginTypeSource) {
    reason = "'" + path + "' is a " + host::pluginTypeName(info.pluginType) +
             " plugin; this GStreamer plugin hosts effects and sources";
    return nullptr;
  }
  uint32_t minInputs = desc->lib.callU(ffgl::kGetPluginCaps, ffgl::kCapMinInputs);
  if (info.pluginType == ffgl::kPluginTypeEffect && minInputs != ffgl::kFail && minInputs > 1) {
    reason = "'" + path + "' needs " + std::to_string(minInputs) + " inputs; an effect element has one";
    return nullptr;
  }
  desc->pluginName = desc->lib.name();
  desc->uniqueId = desc->lib.uniqueId();
  std::string dashed = dashedLower(desc->pluginName);
  if (dashed.empty()) {
    reason = "'" + path + "' has no usable plugin name";
    return nullptr;
  }
  desc->elementName = "ffgl-" + dashed;
  desc->typeName = "GstFfgl-" + dashed;
  if (const ffgl::PluginExtendedInfo* ext = desc->lib.extendedInfo()) {
    if (ext->description) desc->description = ext->description;
    if (ext->about) desc->about = ext->about;
    desc->version = std::to_string(ext->pluginMajorVersion) + "." + std::to_string(ext->pluginMinorVersion);
  }
  desc->params = host::describeParams(desc->lib);
  return desc;
}

void assignPropertyNames(LibraryDesc& desc, const std::vector<std::string>& taken) {
  std::vector<std::string> used = taken;
  used.push_back("bpm");
  host::assignSettingNames(desc.params, used);
}

}  // namespace gstffgl
