// The OBS module: finds the FFGL 2 libraries on the plugin search path and
// registers one video filter per effect library and one input per source
// library. A library that cannot be hosted is skipped with one line in OBS's
// log; nothing in it can stop OBS.
#include <obs-module.h>

#include <set>
#include <string>

#include "host/core/plugin_search.h"
#include "obs/ffgl_filter.h"

OBS_DECLARE_MODULE()

namespace {

// The plugin's text is passed as an argument, not as the format, so a '%' in it is printed as it
// stands.
void FFGL_CALL pluginLog(char* line) {
  if (line) blog(LOG_INFO, "[ffgl] plugin: %s", line);
}

}  // namespace

MODULE_EXPORT const char* obs_module_name(void) { return "FFGL filters"; }

MODULE_EXPORT const char* obs_module_description(void) {
  return "Every FFGL 2 effect library on the plugin search path as a video filter, every source library as an input";
}

// Returns true even when nothing registers, so the module stays loaded.
bool obs_module_load(void) {
  // The module's own folder is found from the address of a function inside it.
  const host::ModulePlaces places{host::moduleFolderOf(reinterpret_cast<const void*>(&pluginLog)),
                                  FX_FFGL_FROM_MODULE, FX_BUILD_FROM_MODULE};
  // filterId uses only the first four bytes of a unique ID, so two libraries that share those
  // bytes collide here as well.
  std::set<std::string> ids;
  int filters = 0, inputs = 0;
  for (const host::FoundLibrary& found : host::scanPluginLibraries(host::pluginSearchFolders(places))) {
    const std::string& path = found.file;
    if (found.state == host::LibraryState::Skipped) {
      blog(LOG_INFO, "[ffgl] skipped: %s", found.reason.c_str());
      continue;
    }
    if (found.state == host::LibraryState::Shadowed) {
      blog(LOG_INFO, "[ffgl] skipped '%s': '%s' (%s) is taken from '%s', found first", path.c_str(),
           found.name.c_str(), found.uniqueId.c_str(), found.reason.c_str());
      continue;
    }
    std::string reason;
    auto desc = std::make_unique<host::LibraryDesc>();
    if (!host::describeLibrary(path, *desc, reason)) {
      blog(LOG_INFO, "[ffgl] skipped: %s", reason.c_str());
      continue;
    }
    // A raw pointer, because after obs_register_source OBS frees it through free_type_data. An
    // unregistered duplicate is deleted right here.
    auto* type = new obsffgl::FilterType;
    type->desc = std::move(desc);
    type->source = type->desc->lib.info().pluginType == obsffgl::kSourcePluginType;
    obsffgl::describeFilterType(*type);
    if (!ids.insert(type->id).second) {
      blog(LOG_INFO, "[ffgl] skipped '%s': a library with the unique ID '%s' is already registered", path.c_str(),
           type->desc->uniqueId.c_str());
      delete type;
      continue;
    }
    type->desc->lib.setLogCallback(pluginLog);
    blog(LOG_INFO, "[ffgl] '%s' from '%s' as %s %s", type->desc->pluginName.c_str(), path.c_str(),
         type->source ? "input" : "filter", type->id.c_str());
    // Picks the counter by reference and increments it.
    ++(type->source ? inputs : filters);
    obs_register_source(&type->info);
  }
  blog(LOG_INFO, "[ffgl] %d filter%s and %d input%s registered", filters, filters == 1 ? "" : "s", inputs,
       inputs == 1 ? "" : "s");
  return true;
}
