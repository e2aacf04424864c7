#pragma once

namespace host {

// Each command takes the arguments after its name and returns the exit code.
int cmdInfo(int argc, char** argv);
int cmdRender(int argc, char** argv);
int cmdSheet(int argc, char** argv);

// Prints the plugin's log lines on stderr with a prefix.
void printPluginLog(char* line);

}  // namespace host
