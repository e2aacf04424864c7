// fxhost: a small headless FFGL 2 host. Loads any FFGL plugin library, gives
// it a real OpenGL 4.1 core context with no display, and talks to it only
// through plugMain.
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "host/commands.h"
#include "host/core/plugin_library.h"
#include "host/core/plugin_search.h"
#include "media/clip_reader.h"

namespace {

// The help text handed to cli::parse.
std::string usage() {
  std::string text(8192, '\0');
  // Formatted into an 8192-byte buffer and cut to the length snprintf reports; %c takes
  // host::searchPathSeparator(), and %% writes a literal % in the frame_%05d pattern.
  text.resize(size_t(std::snprintf(
      text.data(), text.size(),
      "usage: fxhost list\n"
      "       fxhost info PLUGIN\n"
      "       fxhost render PLUGIN [--in PICTURE|CLIP]... --out OUT [--param NAME=VALUE|NAME=A..B]...\n"
      "                     [--size WxH] [--fit stretch|letterbox|crop] [--pad] [--frames N] [--fps F]\n"
      "                     [--bpm B] [--realtime] [--loop]\n"
      "                     [--start T] [--duration T] [--no-audio] [--crf Q] [--preset P] [--max-pixels N]\n"
      "       fxhost sheet PLUGIN [--in PICTURE|CLIP]... --out SHEET.png [--vary NAME=V1,V2,...]\n"
      "                    [--at T1,T2,...] [--param NAME=VALUE]... [--size WxH] [--fit stretch|letterbox|crop]\n"
      "                    [--pad] [--max-pixels N] [--frames N] [--realtime] [--loop]\n"
      "       fxhost live PLUGIN [--in PICTURE|CLIP|FORMAT:NAME]... [--size WxH] [--fit stretch|letterbox|crop]\n"
      "                   [--fps N] [--port N] [--bind ADDR] [--param NAME=VALUE]... [--record-dir DIR]\n"
      "                   (Linux builds only)\n"
      "       fxhost check PLUGIN [--json REPORT.json] [--quick | --minutes N] [--size WxH] [--budget S]\n"
      "\n"
      "  list    every FFGL library in the plugin search path, in search order, with its name,\n"
      "          ID, type and file; files that are skipped or shadowed say why\n"
      "  info    print the plugin information, capabilities and parameters\n"
      "  render  run the effect on a picture (PNG or JPEG; default: a built-in test card)\n"
      "          and write the last of N frames as PNG, or on every frame of a clip into\n"
      "          OUT.mp4/.mov/.mkv (H.264, audio copied), frame_%%05d.png or OUT.png (last)\n"
      "  sheet   one picture under several settings side by side, or moments of a clip,\n"
      "          labelled\n"
      "  live    run the plugin continuously and serve a page to watch and drive it\n"
      "          (FORMAT:NAME is a capture device, e.g. v4l2:/dev/video0 or lavfi:testsrc2)\n"
      "  check   conformance and stress checks of any FFGL 2 plugin, each in a child process:\n"
      "          a table (and a JSON report); exit status 0 when none failed or was stopped,\n"
      "          1 when one failed, 3 when none failed but one was stopped by its budget\n"
      "\n"
      "  --in        the input; a mixer takes two (--in A --in B), a source none\n"
      "  --fit       how every input of another shape than the output (--size, else the first\n"
      "              input's size) goes in: letterbox (default; the whole picture, aspect kept,\n"
      "              opaque black bars), crop (fills, aspect kept) or stretch\n"
      "  --loop      a mixer's shorter clip starts over at its end (default: holds its last frame)\n"
      "  --realtime  present the frames of a picture at the wall-clock pace of --fps (default 30\n"
      "              then), as a live host does, so that asynchronous analysis keeps up\n"
      "  --budget    seconds each check may take before it is stopped (default 900)\n"
      "\n"
      "PLUGIN is a library file, or a plugin's name, ID or file name found in the search path:\n"
      "FFGL_PLUGIN_PATH (folders separated by '%c'), ~/.local/lib/ffgl, then the installed\n"
      "plugin folder (from a build tree: the build's plugins/ folder).\n"
      "Values are given as the host stores them: 0..1 for sliders and switches; for an option,\n"
      "an element's name or its own value (as `fxhost info` lists them).\n"
      "Pictures and clips whose frames are above --max-pixels (default 33554432) are refused.\n",
      host::searchPathSeparator())));
  return text;
}

host::ModulePlaces modulePlaces() {
  // Finds the folder of the module holding this code through the address of this very function,
  // and passes it with the two build macros as they stand.
  return {host::moduleFolderOf(reinterpret_cast<const void*>(&modulePlaces)), FX_FFGL_FROM_MODULE,
          FX_BUILD_FROM_MODULE};
}

int listPlugins() {
  // Prints the folders first, each with where it came from and whether it exists, then every
  // library found in them.
  const std::vector<host::SearchFolder> folders = host::pluginSearchFolders(modulePlaces());
  std::printf("search path (the first library of a name or ID wins):\n");
  for (const host::SearchFolder& f : folders)
    std::printf("  %s  (%s%s)\n", f.path.c_str(), f.origin, f.exists ? "" : "; no such folder");

  const std::vector<host::FoundLibrary> found = host::scanPluginLibraries(folders);
  // The name column is at least as wide as its header and widens to the longest name: names of 3
  // and 11 characters give 11.
  size_t nameWidth = 4;
  for (const host::FoundLibrary& lib : found) nameWidth = std::max(nameWidth, lib.name.size());
  std::printf("\n%-*s  %-4s  %-6s  %s\n", int(nameWidth), "name", "id", "type", "file");
  for (const host::FoundLibrary& lib : found) {
    // A skipped file has no usable name, ID or type, so those columns show '-' and its reason
    // follows the file.
    const bool skipped = lib.state == host::LibraryState::Skipped;
    std::printf("%-*s  %-4s  %-6s  %s", int(nameWidth), skipped ? "-" : lib.name.c_str(),
                skipped ? "-" : lib.uniqueId.c_str(), skipped ? "-" : host::pluginTypeName(lib.type).c_str(), lib.file.c_str());
    // For a shadowed library the reason names the library that shadows it.
    if (lib.state == host::LibraryState::Shadowed) std::printf("  (shadowed by %s)", lib.reason.c_str());
    if (skipped) std::printf("  (skipped: %s)", lib.reason.c_str());
    std::printf("\n");
  }
  if (found.empty()) std::printf("(no libraries)\n");
  // Always 0, with or without folders or libraries.
  return 0;
}

// True for text with '=' after at least one character: 'a=' passes with an empty value, while '=a'
// and 'a' fail.
bool isAssignment(const std::string& text) {
  const size_t eq = text.find('=');
  return eq != std::string::npos && eq > 0;
}

}  // namespace

CLI::Option* host::addPluginArgument(CLI::App& command) { return command.add_option("PLUGIN")->required(); }

CLI::Option* host::addFitOption(CLI::App& command, fx::Fit& fit) {
  // The callback parses the accepted value into fit; the check below parses into a scratch Fit
  // only to refuse anything but stretch, letterbox or crop.
  return command.add_option_function<std::string>("--fit", [&fit](const std::string& v) { fx::parseFit(v, fit); })
      ->check(cli::text(
          [](const std::string& v) {
            fx::Fit f;
            return fx::parseFit(v, f);
          },
          "stretch, letterbox or crop"));
}

CLI::Option* host::addParamOption(CLI::App& command, std::vector<std::pair<std::string, std::string>>& params) {
  // All --param values arrive together in command-line order and are appended after whatever
  // params already holds.
  return command
      .add_option_function<std::vector<std::string>>("--param",
                                                     [&params](const std::vector<std::string>& all) {
                                                       for (const std::string& v : all) {
                                                         // Split at the first '=', so 'mix=a=b' gives name
                                                         // 'mix' and value 'a=b'; values reach here only
                                                         // after passing isAssignment.
                                                         const size_t eq = v.find('=');
                                                         params.emplace_back(v.substr(0, eq), v.substr(eq + 1));
                                                       }
                                                     })
      ->check(cli::text(isAssignment, "NAME=VALUE"));
}

int host::runFxhost(int argc, char** argv) {
  CLI::App app{"", "fxhost"};
  // Each subcommand maps to the function that runs it, called with the resolved plugin path.
  std::map<const CLI::App*, host::Command> commands;
  CLI::App* list = app.add_subcommand("list");
  // list needs no plugin and receives an empty string.
  commands[list] = [](const std::string&) { return listPlugins(); };
  // Each add function registers one subcommand and returns its runner.
  for (auto add : {&host::addInfo, &host::addRender, &host::addSheet, &host::addLive}) {
    host::Command run = add(app);
    // The filter accepts every subcommand, so back() is the one the add function just registered,
    // which keys its runner.
    commands[app.get_subcommands([](CLI::App*) { return true; }).back()] = std::move(run);
  }
  // check is added apart because it also takes argv[0], and is keyed by looking it up by name.
  host::Command check = host::addCheck(app, argv[0]);
  commands[app.get_subcommand("check")] = std::move(check);
  // Any status other than kGoOn ends the run with that status before any plugin is looked up.
  if (const int status = cli::parse(app, argc, argv, usage()); status != cli::kGoOn) return status;

  media::quietLibraryLog();
  // The subcommand given on the command line, the first of those parsed.
  CLI::App* command = app.get_subcommands().front();
  std::string plugin;
  // Every subcommand but list takes PLUGIN; a name or ID is resolved through the same search
  // folders that list prints.
  if (command != list) {
    // The plugin argument: a file, or a name looked up in the search path.
    std::string error;
    if (!host::resolvePluginArgument(command->get_option("PLUGIN")->as<std::string>(),
                                     host::pluginSearchFolders(modulePlaces()), plugin, error)) {
      std::fprintf(stderr, "fxhost: %s; 'fxhost list' shows what is found there\n", error.c_str());
      // Exit status 2 when the plugin argument cannot be resolved.
      return 2;
    }
  }
  // Runs the chosen subcommand's function; its result is the exit status.
  return commands[command](plugin);
}
