// One OBS video filter type per FFGL 2 effect library: its properties, the
// settings stored by parameter name, and the frames drawn through the plugin
// in OBS's own GL context on OBS's graphics thread.
#pragma once
#include <obs-module.h>

#include <memory>
#include <string>
#include <vector>

#include "host/core/library_desc.h"

namespace obsffgl {

using host::LibraryDesc;
using host::ParamDesc;
using PropKind = host::ParamKind;

// FFGL source plugins (no input) become OBS inputs of a size the user sets.
constexpr uint32_t kSourcePluginType = 1;
constexpr const char* kWidthKey = "ffgl.width";
constexpr const char* kHeightKey = "ffgl.height";

struct FilterType {
  std::unique_ptr<LibraryDesc> desc;
  bool source = false;              // an OBS input drawn by a source plugin
  std::string id;                   // "ffgl_" + the unique ID's four bytes in hex
  std::vector<std::string> keys;    // settings key per parameter: its name
  obs_source_info info{};
};

// "ffgl_" followed by the plugin's unique ID as eight hex digits: stable for
// as long as the plugin keeps its ID, whatever its file or display name.
std::string filterId(const std::string& uniqueId);

// Fills `type.info` and `type.keys` from its library. OBS owns the type from
// obs_register_source on and hands it back to free_type_data.
void describeFilterType(FilterType& type);

}  // namespace obsffgl
