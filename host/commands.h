#pragma once

#include "ffgl/abi.h"

namespace host {

// The whole tool; arguments are UTF-8 on every platform.
int runFxhost(int argc, char** argv);

// Each command takes the arguments after its name and returns the exit code.
int cmdInfo(int argc, char** argv);
int cmdRender(int argc, char** argv);
int cmdSheet(int argc, char** argv);
int cmdLive(int argc, char** argv);  // refuses on Windows
// `self` is this program's path (a check's child process may run it again).
int cmdCheck(int argc, char** argv, const char* self);

// Prints the plugin's log lines on stderr with a prefix.
void FFGL_CALL printPluginLog(char* line);

}  // namespace host
