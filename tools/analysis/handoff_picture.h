// The bytes the analysis worker receives for a frame, made on the CPU from a
// picture: what the GPU downscale produces, closely enough for tests, the
// benchmark and the cross-check.
#pragma once
#include <cstdint>
#include <vector>

#include "media/image_io.h"
#include "subject/analysis_layout.h"
#include "subject/analysis_stage.h"

namespace fx {

// Analysis height the render side picks for a frame: 144 from an aspect of
// 1.3 up, else 256.
int32_t analysisHeightFor(const Image& picture);

// The whole picture box-filtered to 256 x `height`, bottom row first, RGBA;
// then, when `cropRegion` (x0, y0, w, h in picture uv, y up) is given, the
// 128 x 128 crop of that region in the same layout, repeating edge pixels
// where the region leaves the picture.
void makeHandoff(const Image& picture, int32_t height, const float* cropRegion, std::vector<uint8_t>& out);

// The same for any layout: each view's region of the picture box-filtered to
// the view's size, one after the other, then the crop as above.
void makeLayoutHandoff(const Image& picture, const AnalysisLayout& layout, const float* cropRegion,
                       std::vector<uint8_t>& out);

// The frame the analysis stage gets for `picture` read as `layout` ("Full
// Body": the layout's views; any other shot: the single image of the
// layout's grid height), with no crop; its pixels live in `bytes`.
AnalysisFrame layoutFrame(const Image& picture, const AnalysisLayout& layout, std::vector<uint8_t>& bytes);

}  // namespace fx
