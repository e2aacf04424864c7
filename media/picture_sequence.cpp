/*
 * Splits a numbered-file pattern into the text before and after its single counter field, along
 * with its zero-padding width. It then builds each file name from a number. path uses before_,
 * after_ and width_ as the last successful parse left them.
 */
#include "media/picture_sequence.h"

#include <strings.h>

#include <cstring>

namespace media {

bool PictureSequence::isPattern(const std::string& path) { return path.find('%') != std::string::npos; }

bool PictureSequence::parse(const std::string& pattern, std::string& error, bool reading) {
  before_.clear();
  after_.clear();
  width_ = 0;
  bool haveField = false;
  // Literal characters go to before_ until the counter field is met, then to after_.
  std::string* part = &before_;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c != '%') {
      *part += c;
      continue;
    }
    // A doubled percent sign stands for one literal percent.
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    int width = 0;
    // Only a zero followed by one digit from 1 to 9 sets a width; plain %d leaves it 0, so nothing
    // is padded.
    if (j < pattern.size() && pattern[j] == '0') {
      ++j;
      if (j < pattern.size() && pattern[j] >= '1' && pattern[j] <= '9') width = pattern[j++] - '0';
      else j = pattern.size();  // "%0" without a width
    }
    // A second field, a missing 'd' or any other conversion fails here.
    if (haveField || j >= pattern.size() || pattern[j] != 'd') {
      error = "'" + pattern + "': a picture sequence needs exactly one %d or %0Nd (N from 1 to 9), and %% for a percent sign";
      return false;
    }
    haveField = true;
    width_ = width;
    part = &after_;
    i = j;
  }
  if (!haveField) {
    error = "'" + pattern + "': a picture sequence needs one %d or %0Nd";
    return false;
  }
  auto endsWith = [&](const char* ext) {
    const size_t n = std::strlen(ext);
    // Ignores case, so frame_%03d.PNG passes.
    return after_.size() >= n && strcasecmp(after_.c_str() + after_.size() - n, ext) == 0;
  };
  if (reading && !endsWith(".png") && !endsWith(".jpg") && !endsWith(".jpeg")) {
    error = "'" + pattern + "': picture sequences are read from PNG or JPEG files (.png, .jpg, .jpeg)";
    return false;
  }
  if (!reading && !endsWith(".png")) {
    error = "'" + pattern + "': picture sequences are written as PNG (end the name in .png)";
    return false;
  }
  return true;
}

std::string PictureSequence::path(int64_t number) const {
  std::string digits = std::to_string(number);
  // Example: width 5 and number 42 give 00042; a number with more digits than the width is kept
  // whole.
  if (int(digits.size()) < width_) digits.insert(0, size_t(width_) - digits.size(), '0');
  return before_ + digits + after_;
}

}  // namespace media
