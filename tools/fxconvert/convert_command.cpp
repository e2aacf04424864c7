#include "tools/fxconvert/convert_command.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/fxconvert/emit_source.h"
#include "tools/fxconvert/lower.h"

namespace fxm {

int convertCommand(const ConvertJob& job, const char* prog) {
  const std::string &name = job.name, &dir = job.dir;
  const std::string& path = job.model;
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(st)) {
    std::fprintf(stderr, "%s: %s is a directory, not a model file\n", prog, path.c_str());
    return 1;
  }
  if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
    std::fprintf(stderr, "%s: %s is not a regular file\n", prog, path.c_str());
    return 1;
  }
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) {
    std::fprintf(stderr, "%s: cannot open %s\n", prog, path.c_str());
    return 1;
  }
  const std::streamoff size = f.tellg();
  constexpr std::streamoff kMaxFile = std::streamoff{1} << 30;
  if (size < 0 || size > kMaxFile) {
    std::fprintf(stderr, "%s: %s: file size out of range\n", prog, path.c_str());
    return 1;
  }
  std::vector<uint8_t> data(static_cast<size_t>(size));
  f.seekg(0);
  if (!f.read(reinterpret_cast<char*>(data.data()), size)) {
    std::fprintf(stderr, "%s: cannot read %s\n", prog, path.c_str());
    return 1;
  }
  Tables t;
  std::string error;
  if (!convertTflite(data.data(), data.size(), t, error)) {
    std::fprintf(stderr, "%s: %s: %s\n", prog, path.c_str(), error.c_str());
    return 1;
  }
  if (!writeSource(t, name, dir, error)) {
    std::fprintf(stderr, "%s: %s\n", prog, error.c_str());
    return 1;
  }
  std::printf("%s: %zu tensors, %zu ops, %zu weight words\n", name.c_str(), t.tensors.size(), t.ops.size(),
              t.weights.size());
  return 0;
}

}  // namespace fxm
