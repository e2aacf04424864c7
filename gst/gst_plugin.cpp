// The GStreamer plugin's entry: one element per FFGL 2 effect (a GL filter) or
// source (a GL source) library found in the plugin search path
// (host/core/plugin_search.h). Libraries that cannot be hosted, and those
// shadowed by one of the same name or ID found earlier, are skipped with a
// warning in the "ffgl" debug category.
#include <gst/gst.h>

#ifndef PACKAGE
#define PACKAGE "zunfx"
#endif

#include <cstring>
#include <set>
#include <vector>

#include "gst/ffgl_element.h"
#include "gst/library_scan.h"
#include "host/core/plugin_search.h"

GST_DEBUG_CATEGORY(gst_ffgl_debug);
#define GST_CAT_DEFAULT gst_ffgl_debug

namespace {

gboolean pluginInit(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(gst_ffgl_debug, "ffgl", 0, "FFGL 2 effect libraries as GL filter elements");

  const host::ModulePlaces places{host::moduleFolderOf(reinterpret_cast<const void*>(&pluginInit)),
                                  FX_FFGL_FROM_MODULE, FX_BUILD_FROM_MODULE};
  const std::vector<host::SearchFolder> folders = host::pluginSearchFolders(places);

  // Scan again whenever the variable or the libraries in those folders change.
  std::vector<const gchar*> paths;
  for (const host::SearchFolder& folder : folders)
    if (std::strcmp(folder.origin, "FFGL_PLUGIN_PATH") != 0 && std::strcmp(folder.origin, "user") != 0)
      paths.push_back(folder.path.c_str());
  paths.push_back(nullptr);
  const gchar* envVars[] = {"FFGL_PLUGIN_PATH", "HOME/.local/lib/ffgl", nullptr};
  const gchar* suffixes[] = {".so", nullptr};
  gst_plugin_add_dependency(plugin, envVars, paths.data(), suffixes, GST_PLUGIN_DEPENDENCY_FLAG_FILE_NAME_IS_SUFFIX);

  for (const host::SearchFolder& folder : folders)
    if (!folder.exists) GST_INFO("no FFGL plugin folder %s (%s)", folder.path.c_str(), folder.origin);

  std::set<std::string> registered;
  for (const host::FoundLibrary& found : host::scanPluginLibraries(folders)) {
    const std::string& path = found.file;
    if (found.state == host::LibraryState::Skipped) {
      GST_WARNING("skipping %s: %s", path.c_str(), found.reason.c_str());
      continue;
    }
    if (found.state == host::LibraryState::Shadowed) {
      GST_WARNING("skipping %s: \"%s\" (%s) is taken from %s, found first", path.c_str(), found.name.c_str(),
                  found.uniqueId.c_str(), found.reason.c_str());
      continue;
    }
    std::string reason;
    std::unique_ptr<gstffgl::LibraryDesc> desc = gstffgl::describeLibrary(path, reason);
    if (!desc) {
      GST_WARNING("skipping %s: %s", path.c_str(), reason.c_str());
      continue;
    }
    if (registered.count(desc->elementName) || g_type_from_name(desc->typeName.c_str())) {
      GST_WARNING("skipping %s: an element named %s is already registered", path.c_str(), desc->elementName.c_str());
      continue;
    }
    desc->lib.setLogCallback(gstffgl::pluginLog);
    gstffgl::LibraryDesc* kept = desc.release();  // lives as long as its element type
    GType type = kept->lib.pluginType() == host::kPluginTypeSource ? gstffgl::registerSourceType(kept)
                                                                   : gstffgl::registerElementType(kept);
    if (!type || !gst_element_register(plugin, kept->elementName.c_str(), GST_RANK_NONE, type)) {
      GST_WARNING("skipping %s: cannot register %s", path.c_str(), kept->elementName.c_str());
      continue;
    }
    registered.insert(kept->elementName);
    GST_INFO("registered %s from %s", kept->elementName.c_str(), path.c_str());
  }
  return TRUE;
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, ffgl, "FFGL 2 effect plugins as GStreamer GL filter elements",
                  pluginInit, FX_VERSION, "Proprietary", "Zun FX", "https://zunfx.example")
