// Finding FFGL 2 effect libraries and reading, without any GL context, what an
// element needs to be registered: names, metadata and the parameters.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "host/core/param_list.h"
#include "host/core/plugin_library.h"

namespace gstffgl {

using host::dashedLower;
using host::ParamDesc;
using PropKind = host::ParamKind;

struct LibraryDesc {
  std::string path;
  // Open for the life of the process: the element type registered from it
  // cannot be unregistered.
  host::PluginLibrary lib;
  std::string pluginName, uniqueId, elementName, typeName;
  std::string description, about, version;
  std::vector<ParamDesc> params;
  // Per parameter, filled when the element class is made.
  std::vector<std::string> blurbs, enumTypeNames;
};

// Opens one library and reads its description through plugMain's instance-free
// calls. Null with the reason when it is no loadable FFGL 2 effect.
std::unique_ptr<LibraryDesc> describeLibrary(const std::string& path, std::string& reason);

// Gives every parameter a property name that is valid, unique and not in
// `taken` (the names the element's base classes already use).
void assignPropertyNames(LibraryDesc& desc, const std::vector<std::string>& taken);

}  // namespace gstffgl
