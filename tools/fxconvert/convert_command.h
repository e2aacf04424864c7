// `convert MODEL.tflite --name NAME --out DIR`: one TFLite file into one
// generated source file.
#pragma once
#include <string>

namespace fxm {

struct ConvertJob {
  std::string model;  // the TFLite file
  std::string name;   // the C++ name of the table
  std::string dir;    // where the source file goes
};

// Exit status: 0 on success, 1 on a refused file or failed write (message on
// stderr after `program`). The name is a C++ identifier (isIdentifier).
int convertCommand(const ConvertJob& job, const char* program);

}  // namespace fxm
