// fxhost.exe: the live host is built on Linux only.
#include <cstdio>

#include "cli/cli.h"
#include "host/commands.h"

host::Command host::addLive(CLI::App& fxhost) {
  CLI::App* command = fxhost.add_subcommand("live");
  addPluginArgument(*command);
  command->prefix_command();  // whatever follows is left to the refusal
  return [](const std::string&) {
    std::fprintf(stderr, "fxhost: 'live' is not offered by this build (Linux only)\n");
    return 2;
  };
}
