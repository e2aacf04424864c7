// What a bridge (the GStreamer elements, the OBS filters) reads from an FFGL 2
// library before any GL context exists, to register it: names, metadata and
// the parameters, from plugMain's instance-free calls.
#pragma once
#include <string>
#include <vector>

#include "host/core/param_list.h"
#include "host/core/plugin_library.h"

namespace host {

struct LibraryDesc {
  std::string path;
  // Open for the life of the process: what a bridge registers from it cannot
  // be unregistered.
  PluginLibrary lib;
  std::string pluginName, uniqueId;
  std::string description, about, version;  // empty without extended info
  std::vector<ParamDesc> params;
};

// Opens the library at `path` (a private copy: the file may be rebuilt while
// the host runs) into `desc` and reads its description. False with the reason
// when it is no loadable FFGL 2 effect or source (an effect must work with
// one input).
bool describeLibrary(const std::string& path, LibraryDesc& desc, std::string& reason);

}  // namespace host
