// --max-pixels: the pixel budget of every tool that reads pictures or clips.
// One parser, so that the tools accept the same values and say the same thing.
#pragma once
#include <cstdint>
#include <string>

namespace cli {

// A whole pixel count from 1 to 10^12. False with the message the tools print
// (after their own name) for anything else.
bool parseMaxPixels(const std::string& text, int64_t& out, std::string& error);

}  // namespace cli
