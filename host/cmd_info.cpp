/*
 * Checks a plugin library file, opens it on a headless GL context, and prints its identity, API,
 * kind, capabilities and the GL renderer, then a table of its parameters. The parameters come from
 * the library itself; one instance made at 640x360 supplies each parameter's display text. If that
 * instance cannot be made, only the display column is blanked and the exit code becomes 1. Columns
 * are sized by UTF-8 character count, so names with multibyte characters still line up.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "host/commands.h"
#include "host/headless_gl.h"
#include "host/core/library_file.h"
#include "host/core/plugin_library.h"
#include "host/core/plugin_search.h"

namespace host {

// Set as the library's log callback once the plugin is open, so every line the plugin logs reaches
// stderr marked as the plugin's.
void FFGL_CALL printPluginLog(char* line) { std::fprintf(stderr, "[plugin] %s\n", line); }

namespace {

// printf's %-*s for UTF-8 text: pads by characters, not bytes.
std::string padded(const std::string& text, size_t width) {
  size_t chars = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "é" is two bytes
  // but one character, so padding "é" to width 3 adds two spaces.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return text + std::string(chars < width ? width - chars : 0, ' ');
}

size_t charCount(const std::string& text) {
  size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars;
}

int info(const std::string& path) {
  std::string error;
  // Before anything else: a file cut short would crash the loader.
  if (!checkLibraryFile(path, error)) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return 2;
  }
  HeadlessGL gl;
  if (!gl.create(error)) {
    std::fprintf(stderr, "fxhost: no OpenGL context: %s\n", error.c_str());
    return 1;
  }
  PluginLibrary lib;
  if (!lib.open(path, error, true)) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return lib.fileRefused() ? 2 : 1;
  }
  lib.setLogCallback(&printPluginLog);

  const ffgl::PluginInfo& info = lib.info();
  std::printf("plugin       %s\n", path.c_str());
  std::printf("unique id    %s\n", lib.uniqueId().c_str());
  std::printf("name         %s\n", lib.name().c_str());
  std::printf("api          %u.%u\n", info.apiMajorVersion, info.apiMinorVersion);
  std::printf("type         %s\n", pluginTypeName(info.pluginType).c_str());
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

  // Columns as wide as their longest entry.
  struct Row {
    std::string cells[6];
    std::string elements;
  };
  std::vector<Row> rows;
  // The starting widths are the lengths of the headings below ("default" is 7), so a column never
  // gets narrower than its heading.
  size_t width[6] = {5, 4, 4, 7, 5, 7};
  const char* const heads[6] = {"index", "name", "type", "default", "group", "display"};
  for (const ParamInfo& p : params) {
    Row row;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u", p.index);
    row.cells[0] = buf;
    row.cells[1] = p.name;
    row.cells[2] = paramTypeName(p.type);
    if (isTextParam(p.type)) {
      row.cells[3] = "\"" + p.defaultText + "\"";
    } else {
      // Three significant digits keep the column short: 0.12345 prints as "0.123".
      std::snprintf(buf, sizeof buf, "%.3g", static_cast<double>(p.defaultValue));
      row.cells[3] = buf;
    }
    row.cells[4] = p.group.empty() ? "-" : p.group;
    // Display texts are asked of the live instance, so they show what the plugin reports for its
    // current values.
    row.cells[5] = inst ? lib.displayText(inst, p.index) : "-";
    for (size_t e = 0; e < p.elementNames.size(); ++e) {
      if (e) row.elements += " | ";
      std::snprintf(buf, sizeof buf, "%g", static_cast<double>(p.elementValues[e]));
      row.elements += std::string(buf) + "=" + p.elementNames[e];
    }
    for (int c = 0; c < 6; ++c) width[c] = std::max(width[c], charCount(row.cells[c]));
    rows.push_back(std::move(row));
  }
  std::printf("\nparameters (%zu)\n", params.size());
  std::string line;
  for (int c = 0; c < 6; ++c) line += padded(heads[c], width[c]) + "  ";
  std::printf("%selements\n", line.c_str());
  for (const Row& row : rows) {
    line.clear();
    for (int c = 0; c < 6; ++c) line += padded(row.cells[c], width[c]) + "  ";
    // A row with no option elements drops its trailing padding instead of ending in spaces.
    if (row.elements.empty())
      while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s%s\n", line.c_str(), row.elements.c_str());
  }
  if (inst) lib.deinstantiate(inst);
  // The table has been printed either way; a missing instance still reports failure.
  return inst ? 0 : 1;
}

}  // namespace

Command addInfo(CLI::App& fxhost) {
  CLI::App* command = fxhost.add_subcommand("info");
  addPluginArgument(*command);
  // The returned command runs once the CLI has parsed the plugin path.
  return [](const std::string& plugin) { return info(plugin); };
}

}  // namespace host
