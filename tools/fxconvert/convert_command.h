// `convert MODEL.tflite --name NAME --out DIR`: one TFLite file into one
// generated source file. Shared by fxconvert and fxmodel.
#pragma once
#include "tools/cli/args.h"

namespace fxm {

// The options the command takes.
inline const std::set<std::string> kConvertOptions = {"--name", "--out"};

// Exit status: 0 on success, 1 on a refused file or failed write (message on
// stderr), or usage() for a malformed command line.
int convertCommand(const Args& args, int (*usage)());

}  // namespace fxm
