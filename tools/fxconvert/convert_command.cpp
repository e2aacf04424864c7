#include "tools/fxconvert/convert_command.h"

#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <filesystem>
#include <regex>
#include <fstream>
#include <string>
#include <vector>

#include "tools/fxconvert/emit_source.h"
#include "tools/fxconvert/lower.h"

namespace fxm {

bool packedRange(const std::string& loaderText, const std::string& member, uint64_t packageSize, uint64_t& start,
                 uint64_t& end, std::string& error) {
  static const std::regex entry(R"re(\{\s*"filename"\s*:\s*"([^"]*)"\s*,\s*"start"\s*:\s*(\d{1,15})\s*,\s*"end"\s*:\s*(\d{1,15})\s*\})re");
  static const std::regex total(R"re("remote_package_size"\s*:\s*(\d{1,15}))re");
  int found = 0;
  for (auto it = std::sregex_iterator(loaderText.begin(), loaderText.end(), entry); it != std::sregex_iterator();
       ++it) {
    const std::string name = (*it)[1].str();
    const size_t slash = name.rfind('/');
    if (name.substr(slash == std::string::npos ? 0 : slash + 1) != member) continue;
    ++found;
    start = std::stoull((*it)[2].str());
    end = std::stoull((*it)[3].str());
  }
  if (found != 1) {
    error = found ? "the loader lists " + member + " more than once" : "the loader does not list " + member;
    return false;
  }
  std::smatch m;
  if (!std::regex_search(loaderText, m, total)) {
    error = "the loader gives no package size";
    return false;
  }
  if (std::stoull(m[1].str()) != packageSize) {
    error = "the loader's package size " + m[1].str() + " is not the package's " + std::to_string(packageSize);
    return false;
  }
  if (start >= end || end > packageSize) {
    error = "the loader's range of " + member + " lies outside the package";
    return false;
  }
  return true;
}

namespace {
bool readFile(const std::string& path, std::vector<uint8_t>& data, const char* prog) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(st)) {
    std::fprintf(stderr, "%s: %s is a directory, not a model file\n", prog, path.c_str());
    return false;
  }
  if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
    std::fprintf(stderr, "%s: %s is not a regular file\n", prog, path.c_str());
    return false;
  }
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) {
    std::fprintf(stderr, "%s: cannot open %s\n", prog, path.c_str());
    return false;
  }
  const std::streamoff size = f.tellg();
  constexpr std::streamoff kMaxFile = std::streamoff{1} << 30;
  if (size < 0 || size > kMaxFile) {
    std::fprintf(stderr, "%s: %s: file size out of range\n", prog, path.c_str());
    return false;
  }
  data.resize(static_cast<size_t>(size));
  f.seekg(0);
  if (!f.read(reinterpret_cast<char*>(data.data()), size)) {
    std::fprintf(stderr, "%s: cannot read %s\n", prog, path.c_str());
    return false;
  }
  return true;
}
}  // namespace

int convertCommand(const ConvertJob& job, const char* prog) {
  const std::string &name = job.name, &dir = job.dir;
  const std::string& path = job.model;
  std::vector<uint8_t> data;
  if (!readFile(path, data, prog)) return 1;
  if (!job.loader.empty()) {
    std::vector<uint8_t> loader;
    if (!readFile(job.loader, loader, prog)) return 1;
    if (loader.size() > (size_t{1} << 20)) {
      std::fprintf(stderr, "%s: %s: a loader script of more than 1 MiB is not one\n", prog, job.loader.c_str());
      return 1;
    }
    uint64_t start = 0, end = 0;
    std::string why;
    if (!packedRange(std::string(loader.begin(), loader.end()), job.member, data.size(), start, end, why)) {
      std::fprintf(stderr, "%s: %s: %s\n", prog, job.loader.c_str(), why.c_str());
      return 1;
    }
    data = std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(start),
                                data.begin() + static_cast<std::ptrdiff_t>(end));
  }
  Tables t;
  std::string error;
  if (!convertTflite(data.data(), data.size(), t, error, job.keep)) {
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
