/*
 * Turns a host library description into a GStreamer element description by deriving the element
 * and type names and assigning property names.
 */
#include "gst/library_scan.h"

namespace gstffgl {

std::unique_ptr<LibraryDesc> describeLibrary(const std::string& path, std::string& reason) {
  auto desc = std::make_unique<LibraryDesc>();
  if (!host::describeLibrary(path, *desc, reason)) return nullptr;
  // Both names come from the same dashed form, so the element and its GType differ only in prefix.
  const std::string dashed = dashedLower(desc->pluginName);
  desc->elementName = "ffgl-" + dashed;
  desc->typeName = "GstFfgl-" + dashed;
  return desc;
}

void assignPropertyNames(LibraryDesc& desc, const std::vector<std::string>& taken) {
  std::vector<std::string> used = taken;
  // "bpm" is added to the taken names so that no parameter receives that property name.
  used.push_back("bpm");
  host::assignSettingNames(desc.params, used);
}

}  // namespace gstffgl
