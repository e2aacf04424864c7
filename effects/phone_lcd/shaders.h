// GLSL texts of the Phone LCD effect.
#pragma once

namespace fx {

// Effect body: the two-tone LCD look (defines effect(), B4, uAuto, screen(),
// lcdCellSize(), lcdCellOn(), lcdPixel()). Preceded by kLcdCellTextureDefine
// it reads each cell's decision from uCells instead of making it.
extern const char* const kPhoneLcdBody;
extern const char* const kLcdCellTextureDefine;

// main() of the cell pass (after the effect header and kPhoneLcdBody): one
// fragment per cell, r = lcdCellOn of the cell at gl_FragCoord.
extern const char* const kLcdCellMain;

// Stand-alone pass: 10th/90th percentile luma of a 16x9 grid of the input,
// smoothed with the previous result, into one texel (r = low, g = high).
extern const char* const kLcdAutoBody;

}  // namespace fx
