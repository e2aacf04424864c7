// Parsing of the descriptor's option and range texts, and the display text
// of a stored value.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "plugin/effect_desc.h"

namespace fx {

// Every "|" separates two elements, empty ones included: "a||b" has three,
// "a|" two, and a text without "|" (or a null one) exactly one.
std::vector<std::string> splitOptions(const char* options);

// Writes the display text of `value` for `param` into out (NUL-terminated,
// at most size - 1 characters). Float entries with a range "min|max|format"
// show min + (max - min) * value in that format; everything else "%.2f".
void formatDisplay(const ParamDesc& param, float value, char* out, size_t size);

// True when `format` holds exactly one floating-point conversion and no other
// conversion than "%%", so that it is safe to print one double with it.
bool isSingleFloatFormat(const char* format);

}  // namespace fx
