#include "plugin/param_text.h"

#include <cstdio>
#include <cstring>

namespace fx {

std::vector<std::string> splitOptions(const char* options) {
  std::vector<std::string> out;
  const char* s = options ? options : "";
  for (;;) {
    const char* bar = std::strchr(s, '|');
    if (!bar) {
      out.emplace_back(s);
      return out;
    }
    out.emplace_back(s, static_cast<size_t>(bar - s));
    s = bar + 1;
  }
}

bool isSingleFloatFormat(const char* format) {
  int conversions = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    // flags, width and precision; no '*' (it would consume an argument)
    while (*p && std::strchr("-+ #0", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p == 'l') ++p;  // "%lf" is the same conversion
    if (!*p || !std::strchr("fFeEgGaA", *p)) return false;
    ++conversions;
  }
  return conversions == 1;
}

void formatDisplay(const ParamDesc& param, float value, char* out, size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  if (param.type != int32_t(ParamType::Float) || !param.range) {
    std::snprintf(out, size, "%.2f", static_cast<double>(value));
    return;
  }
  float lo = 0.0f, hi = 1.0f;
  char format[48] = "%.2f";
  int read = std::sscanf(param.range, "%f|%f|", &lo, &hi);
  if (read == 2) {
    const char* first = std::strchr(param.range, '|');
    const char* second = first ? std::strchr(first + 1, '|') : nullptr;
    if (second) {
      std::snprintf(format, sizeof format, "%s", second + 1);  // cut to 47 characters
    }
  }
  // The range texts are compiled in, but a format that would read anything
  // other than one double must never reach printf.
  if (!isSingleFloatFormat(format)) std::snprintf(format, sizeof format, "%%.2f");
  float shown = (hi - lo) * value + lo;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(out, size, format, static_cast<double>(shown));
#pragma GCC diagnostic pop
}

}  // namespace fx
