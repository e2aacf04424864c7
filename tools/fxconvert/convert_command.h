// `convert MODEL.tflite --name NAME --out DIR [--keep OUTPUT]...
// [--loader LOADER.js --member FILE]`: one TFLite file into one generated
// source file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fxm {

struct ConvertJob {
  std::string model;  // the TFLite file
  std::string name;   // the C++ name of the table
  std::string dir;    // where the source file goes
  std::vector<std::string> keep;  // outputs to keep, in order; empty: all
  // With a loader: `model` is a package of files and the loader script that
  // lists each file's byte range in it; `member` names the file to convert.
  std::string loader, member;
};

// The byte range [start, end) of the file called `member` (its name after the
// last '/') in a package of `packageSize` bytes, as the loader script lists
// it ({"filename": "...", "start": N, "end": M} entries and the package's
// "remote_package_size"). False with a reason when the member is missing or
// listed twice, or the list disagrees with the package's size.
bool packedRange(const std::string& loaderText, const std::string& member, uint64_t packageSize, uint64_t& start,
                 uint64_t& end, std::string& error);

// Exit status: 0 on success, 1 on a refused file or failed write (message on
// stderr after `program`). The name is a C++ identifier (isIdentifier).
int convertCommand(const ConvertJob& job, const char* program);

}  // namespace fxm
