#include "media/picture_sequence.h"

#include <strings.h>

namespace media {

bool PictureSequence::isPattern(const std::string& path) { return path.find('%') != std::string::npos; }

bool PictureSequence::parse(const std::string& pattern, std::string& error) {
  before_.clear();
  after_.clear();
  width_ = 0;
  bool haveField = false;
  std::string* part = &before_;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c != '%') {
      *part += c;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    int width = 0;
    if (j < pattern.size() && pattern[j] == '0') {
      ++j;
      if (j < pattern.size() && pattern[j] >= '1' && pattern[j] <= '9') width = pattern[j++] - '0';
      else j = pattern.size();  // "%0" without a width
    }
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
  if (after_.size() < 4 || strcasecmp(after_.c_str() + after_.size() - 4, ".png") != 0) {
    error = "'" + pattern + "': picture sequences are written as PNG (end the name in .png)";
    return false;
  }
  return true;
}

std::string PictureSequence::path(int64_t number) const {
  std::string digits = std::to_string(number);
  if (int(digits.size()) < width_) digits.insert(0, size_t(width_) - digits.size(), '0');
  return before_ + digits + after_;
}

}  // namespace media
