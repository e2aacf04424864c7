// GLSL texts of the Phone LCD effect.
#pragma once

namespace fx {

// Effect body: the two-tone LCD look (defines effect(), B4, uAuto, screen()).
extern const char* const kPhoneLcdBody;

// Stand-alone pass: 10th/90th percentile luma of a 16x9 grid of the input,
// smoothed with the previous result, into one texel (r = low, g = high).
extern const char* const kLcdAutoBody;

}  // namespace fx
