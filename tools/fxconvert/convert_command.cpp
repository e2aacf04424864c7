/*
 * Reads a TFLite model file, optionally cuts one member out of a package using the byte range a
 * loader script lists, converts the bytes to tables and writes them as generated C++ source.
 * packedRange drives a small cursor class over the loader text: it finds each "filename" key,
 * parses the fixed filename, start, end sequence after it and demands exactly one match by base
 * name before checking the package size and the range. convertCommand chains readFile,
 * packedRange, convertTflite and writeSource, printing a message and returning 1 at the first
 * failure.
 */
#include "tools/fxconvert/convert_command.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/fxconvert/emit_source.h"
#include "tools/fxconvert/lower.h"

namespace fxm {

namespace {

// Reads the loader's JSON-like text without a regular-expression engine (a
// hostile script could make one recurse deeply): `"key"`, spaces, `:`,
// spaces, then a string or a number.
class Scanner {
 public:
  // Keeps a reference to the text, so the string must outlive the scanner; at_ is the cursor every
  // method reads from.
  explicit Scanner(const std::string& t) : t_(t) {}
  void spaces() {
    while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) ++at_;
  }
  // On a mismatch the cursor stays after the skipped whitespace rather than moving back.
  bool literal(const char* s) {
    spaces();
    const size_t n = std::strlen(s);
    if (t_.compare(at_, n, s) != 0) return false;
    at_ += n;
    return true;
  }
  bool string(std::string& out) {
    spaces();
    if (at_ >= t_.size() || t_[at_] != '"') return false;
    // The string ends at the next quote with no escape handling, so a name holding \" ends early
    // and its entry then fails to parse.
    const size_t end = t_.find('"', at_ + 1);
    if (end == std::string::npos) return false;
    out = t_.substr(at_ + 1, end - at_ - 1);
    at_ = end + 1;
    return true;
  }
  bool number(uint64_t& out) {
    spaces();
    size_t digits = 0;
    out = 0;
    // At most 15 digits are taken, and a 16th makes the call fail, so values stay below 10^15 and
    // cannot overflow; "12.5" reads 12 and leaves ".5" for the next literal to reject.
    while (at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '9' && digits < 16) {
      out = out * 10 + static_cast<uint64_t>(t_[at_++] - '0');
      ++digits;
    }
    return digits > 0 && digits < 16;
  }
  // Moves past the next occurrence of `key` (with its quotes); false at the end.
  bool next(const char* key) {
    // The key, quotes included, is found anywhere ahead of the cursor, even inside a string value.
    const size_t p = t_.find(key, at_);
    if (p == std::string::npos) return false;
    at_ = p + std::strlen(key);
    return true;
  }
  size_t pos() const { return at_; }
  void seek(size_t p) { at_ = p; }

 private:
  const std::string& t_;
  size_t at_ = 0;
};

}  // namespace

bool packedRange(const std::string& loaderText, const std::string& member, uint64_t packageSize, uint64_t& start,
                 uint64_t& end, std::string& error) {
  Scanner s(loaderText);
  int found = 0;
  while (s.next("\"filename\"")) {
    const size_t after = s.pos();
    std::string name;
    uint64_t a = 0, b = 0;
    // Entries must list filename, start and end in exactly that order with commas between; any
    // other shape is skipped.
    const bool ok = s.literal(":") && s.string(name) && s.literal(",") && s.literal("\"start\"") && s.literal(":") &&
                    s.number(a) && s.literal(",") && s.literal("\"end\"") && s.literal(":") && s.number(b);
    if (!ok) {
      // Resuming just after the key that failed lets one malformed entry neither stop the scan nor
      // hide later entries, and each round still moves forward.
      s.seek(after);
      continue;
    }
    const size_t slash = name.rfind('/');
    // Matching is by base name, so "a/b/model.tflite" matches member "model.tflite".
    if (name.substr(slash == std::string::npos ? 0 : slash + 1) != member) continue;
    ++found;
    start = a;
    end = b;
  }
  // Every match is counted, so two entries with the same base name fail even when their ranges
  // agree.
  if (found != 1) {
    error = found ? "the loader lists " + member + " more than once" : "the loader does not list " + member;
    return false;
  }
  // A fresh scanner reads the first "remote_package_size" anywhere in the text.
  Scanner total(loaderText);
  uint64_t size = 0;
  if (!total.next("\"remote_package_size\"") || !total.literal(":") || !total.number(size)) {
    error = "the loader gives no package size";
    return false;
  }
  if (size != packageSize) {
    error = "the loader's package size " + std::to_string(size) + " is not the package's " +
            std::to_string(packageSize);
    return false;
  }
  // Guarantees start < end <= packageSize, which keeps the slice taken later inside the package
  // and non-empty.
  if (start >= end || end > packageSize) {
    error = "the loader's range of " + member + " lies outside the package";
    return false;
  }
  return true;
}

namespace {
bool readFile(const std::string& path, std::vector<uint8_t>& data, const char* prog) {
  std::error_code ec;
  // The error_code overload reports instead of throwing; a missing path falls through to the open
  // failure below.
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
  // tellg gives -1 on failure; files above 1 GiB are refused before allocating.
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
    // Checked only after reading, so readFile's 1 GiB limit still governs the read itself.
    if (loader.size() > (size_t{1} << 20)) {
      std::fprintf(stderr, "%s: %s: a loader script of more than 1 MiB is not one\n", prog, job.loader.c_str());
      return 1;
    }
    uint64_t start = 0, end = 0;
    std::string why;
    // The whole model file's byte count is the package size the loader must state.
    if (!packedRange(std::string(loader.begin(), loader.end()), job.member, data.size(), start, end, why)) {
      std::fprintf(stderr, "%s: %s: %s\n", prog, job.loader.c_str(), why.c_str());
      return 1;
    }
    // Replaces the package bytes with the member's copy; packedRange already bounded both ends by
    // data.size().
    data = std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(start),
                                data.begin() + static_cast<std::ptrdiff_t>(end));
  }
  Tables t;
  std::string error;
  if (!convertTflite(data.data(), data.size(), t, error, job.keep)) {
    // The message names the package path even when a member was cut out of it.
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
