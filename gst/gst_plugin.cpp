// The GStreamer plugin's entry: one element per FFGL 2 effect (a GL filter) or
// source (a GL source) library found in
// the folders of FFGL_PLUGIN_PATH (colon-separated), or in the build's plugin
// folder when that is unset. Libraries that cannot be hosted are skipped with
// a warning in the "ffgl" debug category.
#include <gst/gst.h>

#ifndef PACKAGE
#define PACKAGE "zunfx"
#endif

#include <cstdlib>
#include <set>

#include "gst/ffgl_element.h"
#include "gst/library_scan.h"

GST_DEBUG_CATEGORY(gst_ffgl_debug);
#define GST_CAT_DEFAULT gst_ffgl_debug

namespace {

gboolean pluginInit(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(gst_ffgl_debug, "ffgl", 0, "FFGL 2 effect libraries as GL filter elements");

  // Scan again whenever the variable or the libraries in those folders change.
  const gchar* envVars[] = {"FFGL_PLUGIN_PATH", nullptr};
  const gchar* paths[] = {FFGL_DEFAULT_PLUGIN_PATH, nullptr};
  const gchar* suffixes[] = {".so", nullptr};
  gst_plugin_add_dependency(plugin, envVars, paths, suffixes, GST_PLUGIN_DEPENDENCY_FLAG_FILE_NAME_IS_SUFFIX);

  std::set<std::string> registered;
  for (const std::string& folder : gstffgl::searchFolders(std::getenv("FFGL_PLUGIN_PATH"), FFGL_DEFAULT_PLUGIN_PATH)) {
    std::vector<std::string> files = gstffgl::libraryFiles(folder);
    if (files.empty()) GST_INFO("no FFGL libraries in %s", folder.c_str());
    for (const std::string& path : files) {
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
  }
  return TRUE;
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, ffgl, "FFGL 2 effect plugins as GStreamer GL filter elements",
                  pluginInit, "1.0", "Proprietary", "Zun FX", "https://zunfx.example")
