// -h / --help anywhere on a tool's command line: its usage on stdout, exit 0.
#pragma once
#include <cstring>

namespace cli {

inline bool wantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
  return false;
}

}  // namespace cli
