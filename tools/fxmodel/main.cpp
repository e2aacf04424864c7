// fxmodel: describes and runs the compiled-in models, and converts TFLite
// files as fxconvert does.
//
//   fxmodel convert MODEL.tflite --name NAME --out DIR
//   fxmodel info NAME [--op I]...
//   fxmodel run NAME --in PICTURE [--raw OUT.f32 [--tensor I]] [--out MASK.png] [--max-pixels N]
#include <cstdio>
#include <exception>
#include <string>

#include "tools/cli/help.h"
#include "tools/fxconvert/convert_command.h"
#include "tools/fxmodel/commands.h"

namespace {

const char kUsage[] =
    "usage: fxmodel convert MODEL.tflite --name NAME --out DIR\n"
    "       fxmodel info NAME [--op I]...\n"
    "       fxmodel run NAME --in PICTURE [--raw OUT.f32 [--tensor I]] [--out MASK.png]\n"
    "                  [--max-pixels N]\n";

int usage() {
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}

int dispatch(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  fxm::Args args;
  args.program = "fxmodel";
  if (cmd == "convert") return args.parse(argc, argv, 2, fxm::kConvertOptions) ? fxm::convertCommand(args, usage) : 2;
  if (cmd == "info") return args.parse(argc, argv, 2, {"--op"}, {"--op"}) ? fxm::infoCommand(args, usage) : 2;
  if (cmd == "run")
    return args.parse(argc, argv, 2, {"--in", "--raw", "--tensor", "--out", "--max-pixels"})
               ? fxm::runCommand(args, usage)
               : 2;
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  if (cli::wantsHelp(argc, argv)) return std::printf("%s", kUsage), 0;
  // Anything that escapes a command (memory running out on a large picture
  // or model) is reported, not left to terminate the process.
  try {
    return dispatch(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fxmodel: %s\n", e.what());
    return 1;
  }
}
