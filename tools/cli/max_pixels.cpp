#include "tools/cli/max_pixels.h"

#include <cmath>
#include <cstdlib>

namespace cli {

bool parseMaxPixels(const std::string& text, int64_t& out, std::string& error) {
  // As a number, so that 1e8 reads as users write large counts.
  char* end = nullptr;
  const double d = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  if (!end || *end != '\0' || !std::isfinite(d) || d != std::floor(d) || d < 1 || d > 1e12) {
    error = "--max-pixels wants a pixel count from 1 to 10^12, got '" + text + "'";
    return false;
  }
  out = int64_t(d);
  return true;
}

}  // namespace cli
