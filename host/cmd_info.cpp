#include <cstdio>
#include <string>

#include "host/commands.h"
#include "host/headless_gl.h"
#include "host/plugin_library.h"
#include "host/plugin_search.h"

namespace host {

void FFGL_CALL printPluginLog(char* line) { std::fprintf(stderr, "[plugin] %s\n", line); }

namespace {

const char* typeName(uint32_t type) {
  switch (type) {
    case ffgl::kTypeBoolean: return "boolean";
    case ffgl::kTypeEvent: return "event";
    case ffgl::kTypeStandard: return "standard";
    case ffgl::kTypeOption: return "option";
    case ffgl::kTypeText: return "text";
    case ffgl::kTypeInteger: return "integer";
    default: return "other";
  }
}

}  // namespace

int cmdInfo(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: fxhost info PLUGIN\n");
    return 2;
  }
  const std::string path = argv[0];
  std::string error;
  HeadlessGL gl;
  if (!gl.create(error)) {
    std::fprintf(stderr, "fxhost: no OpenGL context: %s\n", error.c_str());
    return 1;
  }
  PluginLibrary lib;
  if (!lib.open(path, error)) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return 1;
  }
  lib.setLogCallback(&printPluginLog);

  const ffgl::PluginInfo& info = lib.info();
  std::printf("plugin       %s\n", path.c_str());
  std::printf("unique id    %s\n", lib.uniqueId().c_str());
  std::printf("name         %s\n", lib.name().c_str());
  std::printf("api          %u.%u\n", info.apiMajorVersion, info.apiMinorVersion);
  std::printf("type         %s\n", pluginTypeName(info.pluginType));
  if (const ffgl::PluginExtendedInfo* ext = lib.extendedInfo()) {
    std::printf("version      %u.%u\n", ext->pluginMajorVersion, ext->pluginMinorVersion);
    std::printf("description  %s\n", ext->description ? ext->description : "");
    std::printf("about        %s\n", ext->about ? ext->about : "");
  }
  std::printf("capabilities set time %u, inputs %u..%u, top-left textures %u\n",
              lib.callU(ffgl::kGetPluginCaps, ffgl::kCapSetTime), lib.callU(ffgl::kGetPluginCaps, ffgl::kCapMinInputs),
              lib.callU(ffgl::kGetPluginCaps, ffgl::kCapMaxInputs),
              lib.callU(ffgl::kGetPluginCaps, ffgl::kCapTopLeftTextureOrientation));
  std::printf("gl           %s, %s\n", gl.renderer().c_str(), gl.version().c_str());

  std::vector<ParamInfo> params = lib.queryParameters();
  void* inst = lib.instantiate(640, 360, error);
  if (!inst) std::fprintf(stderr, "fxhost: %s; display texts are not available\n", error.c_str());

  std::printf("\nparameters (%zu)\n", params.size());
  std::printf("%-5s  %-14s  %-8s  %-7s  %-8s  %-12s  %s\n", "index", "name", "type", "default", "group", "display",
              "elements");
  for (const ParamInfo& p : params) {
    std::string elements;
    for (size_t e = 0; e < p.elementNames.size(); ++e) {
      if (e) elements += " | ";
      char v[32];
      std::snprintf(v, sizeof v, "%g", static_cast<double>(p.elementValues[e]));
      elements += std::string(v) + "=" + p.elementNames[e];
    }
    std::string display = inst ? lib.displayText(inst, p.index) : "-";
    std::printf("%-5u  %-14s  %-8s  %-7.3g  %-8s  %-12s  %s\n", p.index, p.name.c_str(), typeName(p.type),
                static_cast<double>(p.defaultValue), p.group.empty() ? "-" : p.group.c_str(), display.c_str(),
                elements.c_str());
  }
  if (inst) lib.deinstantiate(inst);
  return inst ? 0 : 1;
}

}  // namespace host
