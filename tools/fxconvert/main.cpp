// fxconvert: the build-time converter. Turns a TFLite file into a source
// file of model tables; it links no models (it produces them).
//
//   fxconvert convert MODEL.tflite --name NAME --out DIR [--keep OUTPUT]...
//   fxconvert convert PACKAGE.data --loader LOADER.js --member FILE.tflite --name NAME --out DIR
#include <cstdio>
#include <exception>
#include <string>

#include "cli/cli.h"
#include "tools/fxconvert/convert_command.h"
#include "tools/fxconvert/emit_source.h"

namespace {

const char kUsage[] =
    "usage: fxconvert convert MODEL.tflite --name NAME --out DIR [--keep OUTPUT]...\n"
    "       fxconvert convert PACKAGE.data --loader LOADER.js --member FILE.tflite --name NAME --out DIR\n"
    "  --keep names an output of the model to keep (repeat it; in that order); without it every output is kept\n";

}  // namespace

int main(int argc, char** argv) {
  // Anything that escapes (memory running out on a large file) is reported,
  // not left to terminate the process.
  try {
    CLI::App app{"", "fxconvert"};
    fxm::ConvertJob job;
    CLI::App* convert = app.add_subcommand("convert");
    convert->add_option("MODEL.tflite", job.model)->required();
    convert->add_option("--name", job.name)->required()->check(cli::text(fxm::isIdentifier, "a usable C++ identifier"));
    convert->add_option("--out", job.dir)->required();
    convert->add_option("--keep", job.keep);
    CLI::Option* loader = convert->add_option("--loader", job.loader);
    convert->add_option("--member", job.member)->needs(loader);
    loader->needs(convert->get_option("--member"));
    if (const int status = cli::parse(app, argc, argv, kUsage); status != cli::kGoOn) return status;
    return fxm::convertCommand(job, "fxconvert");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fxconvert: %s\n", e.what());
    return 1;
  }
}
