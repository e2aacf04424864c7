// In-memory picture encoding for the live page: JPEG frames for the stream
// (transparency composited over a checkerboard) and PNG snapshots with alpha.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/image_io.h"

namespace host::live {

// Encodes premultiplied RGBA, bottom row first (as read from the output
// framebuffer), as a JPEG over a grey checkerboard. `scratch` is space kept
// between calls. False with a message on failure.
bool encodeJpeg(const uint8_t* premultipliedBottomUp, int width, int height, int quality, std::vector<uint8_t>& scratch,
                std::string& out, std::string& error);

// Encodes a straight-alpha RGBA picture (top row first) as a PNG.
bool encodePng(const fx::Image& image, std::string& out, std::string& error);

}  // namespace host::live
