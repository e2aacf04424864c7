// Output as numbered PNG pictures: a name pattern with one counter field
// ("frame_%05d.png"), numbered from 1.
#pragma once
#include <cstdint>
#include <string>

namespace media {

class PictureSequence {
 public:
  // True when `path` is meant as a pattern (it has a '%').
  static bool isPattern(const std::string& path);

  // Accepts exactly one "%d" or "%0Nd" (N up to 9) and "%%" for a percent
  // sign; the name must end in .png (or, for a sequence read as a clip,
  // `reading`, also .jpg or .jpeg). The pattern is never handed to printf.
  bool parse(const std::string& pattern, std::string& error, bool reading = false);

  // The file name of picture `number`.
  std::string path(int64_t number) const;

 private:
  std::string before_, after_;
  int width_ = 0;
};

}  // namespace media
