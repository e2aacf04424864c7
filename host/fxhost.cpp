// fxhost: a small headless FFGL 2 host. Loads any FFGL plugin library with
// dlopen, gives it a real OpenGL 4.1 core context with no display, and talks
// to it only through plugMain.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/commands.h"

namespace {

void usage(FILE* out) {
  std::fprintf(out,
               "usage: fxhost info PLUGIN\n"
               "\n"
               "  info    print the plugin information, capabilities and parameters\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::string cmd = argv[1];
  if (cmd == "info") return host::cmdInfo(argc - 2, argv + 2);
  std::fprintf(stderr, "fxhost: unknown command '%s'\n", cmd.c_str());
  usage(stderr);
  return 2;
}
