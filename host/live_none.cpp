// fxhost.exe: the live host is built on Linux only.
#include <cstdio>

#include "host/commands.h"

int host::cmdLive(int, char**) {
  std::fprintf(stderr, "fxhost: 'live' is not offered by this build (Linux only)\n");
  return 2;
}
