// Outputs that never cost the user a file: written beside their final name
// under a hidden temporary one and moved into place only when complete, so
// that a failed run leaves whatever was there before untouched; and an
// output that is the input (the same file, also through a link) refused
// before anything is opened for writing.
#pragma once
#include <string>

#include "media/image_io.h"

namespace host {

// True when both name one existing file (same device and inode once links
// are resolved). Paths are UTF-8.
bool sameFile(const std::string& a, const std::string& b);

class OutputFile {
 public:
  // `input`, when given, is never replaced, whatever links lead there.
  explicit OutputFile(std::string finalPath, std::string input = "");
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return final_; }
  // Where to write: a hidden name in the same folder.
  const std::string& temporary() const { return temp_; }
  // Moves the written file into place; false with a message (the
  // temporary file is then removed).
  bool commit(std::string& error);
  // Gives up on the written file.
  void discard();

 private:
  std::string final_, temp_, input_;
  bool open_ = true;
};

// A PNG written through an OutputFile; error messages name `path`.
bool savePngSafely(const std::string& path, const fx::Image& image, const std::string& input, std::string& error);

}  // namespace host
