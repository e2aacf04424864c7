#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ffgl/abi.h"
#include "media/fit.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace host {

// The whole tool; arguments are UTF-8 on every platform.
int runFxhost(int argc, char** argv);

// Each command adds itself, its options and its PLUGIN argument to fxhost's
// command line, and returns what runs it once the line is parsed (its exit
// code), given the PLUGIN argument resolved to a file.
using Command = std::function<int(const std::string& plugin)>;
Command addInfo(CLI::App& fxhost);
Command addRender(CLI::App& fxhost);
Command addSheet(CLI::App& fxhost);
Command addLive(CLI::App& fxhost);  // refuses on Windows
// `self` is this program's path (a check's child process may run it again).
Command addCheck(CLI::App& fxhost, const char* self);

// Options that several commands read alike.
// PLUGIN: a library file, or a plugin's name, ID or file name in the search
// path (the command runs with the file it names).
CLI::Option* addPluginArgument(CLI::App& command);
// --fit stretch|letterbox|crop.
CLI::Option* addFitOption(CLI::App& command, fx::Fit& fit);
// --param NAME=VALUE, repeatable.
CLI::Option* addParamOption(CLI::App& command, std::vector<std::pair<std::string, std::string>>& params);

// Prints the plugin's log lines on stderr with a prefix.
void FFGL_CALL printPluginLog(char* line);

}  // namespace host
