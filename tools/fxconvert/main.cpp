// fxconvert: the build-time converter. Turns a TFLite file into a source
// file of model tables; it links no models (it produces them).
//
//   fxconvert convert MODEL.tflite --name NAME --out DIR
#include <cstdio>
#include <exception>
#include <string>

#include "tools/cli/help.h"
#include "tools/fxconvert/convert_command.h"

namespace {

const char kUsage[] = "usage: fxconvert convert MODEL.tflite --name NAME --out DIR\n";

int usage() {
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (cli::wantsHelp(argc, argv)) return std::printf("%s", kUsage), 0;
  // Anything that escapes (memory running out on a large file) is reported,
  // not left to terminate the process.
  try {
    if (argc < 2 || std::string(argv[1]) != "convert") return usage();
    fxm::Args args;
    args.program = "fxconvert";
    return args.parse(argc, argv, 2, fxm::kConvertOptions) ? fxm::convertCommand(args, usage) : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fxconvert: %s\n", e.what());
    return 1;
  }
}
