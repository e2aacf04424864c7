// fxmodel: describes and runs the compiled-in models.
//
//   fxmodel info NAME [--op I]...
//   fxmodel run NAME --in PICTURE [--raw OUT.f32 [--tensor I]] [--out MASK.png] [--max-pixels N]
//
// Converting a TFLite file is fxconvert's job; `fxmodel convert` says so.
#include <cstdio>
#include <exception>
#include <string>

#include "cli/cli.h"
#include "tools/fxmodel/commands.h"

namespace {

const char kUsage[] =
    "usage: fxmodel info NAME [--op I]...\n"
    "       fxmodel run NAME --in PICTURE [--raw OUT.f32 [--tensor I]] [--out MASK.png]\n"
    "                  [--max-pixels N]\n"
    "Converting a TFLite file into model tables: fxconvert convert MODEL.tflite --name NAME --out DIR\n";

int dispatch(int argc, char** argv) {
  CLI::App app{"", "fxmodel"};
  fxm::InfoArgs info;
  CLI::App* infoCommand = app.add_subcommand("info");
  infoCommand->add_option("NAME", info.model)->required();
  infoCommand->add_option("--op", info.ops);

  fxm::RunArgs run;
  CLI::App* runCommand = app.add_subcommand("run");
  runCommand->add_option("NAME", run.model)->required();
  runCommand->add_option("--in", run.in)->required();
  CLI::Option* raw = runCommand->add_option("--raw", run.raw);
  runCommand->add_option("--tensor", run.tensor)->needs(raw);
  runCommand->add_option("--out", run.out);
  runCommand->add_option("--max-pixels", run.maxPixels)->transform(cli::maxPixels());

  // The converter was here once: one line says where it went.
  CLI::App* convert = app.add_subcommand("convert");
  convert->prefix_command();

  if (const int status = cli::parse(app, argc, argv, kUsage); status != cli::kGoOn) return status;
  if (infoCommand->parsed()) return fxm::infoCommand(info);
  if (runCommand->parsed()) return fxm::runCommand(run);
  return cli::refuse(app, "convert is fxconvert's job now: fxconvert convert MODEL.tflite --name NAME --out DIR");
}

}  // namespace

int main(int argc, char** argv) {
  // Anything that escapes a command (memory running out on a large picture
  // or model) is reported, not left to terminate the process.
  try {
    return dispatch(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fxmodel: %s\n", e.what());
    return 1;
  }
}
