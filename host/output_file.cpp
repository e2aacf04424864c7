/*
 * Gives each OutputFile a hidden temporary name beside its final path, removes that file on
 * discard or destruction, and on commit renames it into place unless the final path is the input.
 * Paths travel as UTF-8 strings and become filesystem paths through char8_t, so their bytes are
 * read as UTF-8 rather than in the narrow system encoding. savePngSafely writes through this path
 * and reports errors under the name the user gave.
 */
#include "host/output_file.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define FX_GETPID _getpid
#else
#include <unistd.h>
#define FX_GETPID getpid
#endif

namespace host {

namespace fs = std::filesystem;

namespace {

fs::path pathOf(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8Of(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// Counts the outputs made in this process, so two OutputFiles for the same final name get
// different temporary names.
std::atomic<int> g_serial{0};

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  // A missing file sets ec, so a final path that does not exist yet never counts as the input.
  const bool same = fs::equivalent(pathOf(a), pathOf(b), ec);
  return !ec && same;
}

OutputFile::OutputFile(std::string finalPath, std::string input)
    : final_(std::move(finalPath)), input_(std::move(input)) {
  const fs::path p = pathOf(final_);
  // ".NAME.PID-N.part": hidden, and distinct per process and output.
  std::string name = ".";
  name.append(utf8Of(p.filename()));
  name.append(".").append(std::to_string(FX_GETPID()));
  name.append("-").append(std::to_string(g_serial.fetch_add(1))).append(".part");
  temp_ = utf8Of(p.parent_path() / pathOf(name));
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  // open_ is false after a commit or an earlier discard, so the renamed file is not removed.
  if (!open_) return;
  open_ = false;
  std::error_code ec;
  fs::remove(pathOf(temp_), ec);
}

bool OutputFile::commit(std::string& error) {
  if (!open_) {
    error = "'" + final_ + "' was given up";
    return false;
  }
  // Checked just before the rename, which would otherwise replace the input with the output.
  if (sameFile(final_, input_)) {
    discard();
    error = "'" + final_ + "' is the input '" + input_ + "'; left as it was";
    return false;
  }
  std::error_code ec;
  fs::rename(pathOf(temp_), pathOf(final_), ec);
  if (ec) {
    discard();
    error = "cannot write '" + final_ + "' (" + ec.message() + ")";
    return false;
  }
  open_ = false;
  return true;
}

bool savePngSafely(const std::string& path, const fx::Image& image, const std::string& input, std::string& error) {
  OutputFile out(path, input);
  if (!fx::savePng(out.temporary(), image, error)) {
    // The message names the file the user asked for.
    for (size_t at = error.find(out.temporary()); at != std::string::npos; at = error.find(out.temporary()))
      error.replace(at, out.temporary().size(), path);
    return false;
  }
  return out.commit(error);
}

}  // namespace host
