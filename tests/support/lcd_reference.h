// CPU reference of the Phone LCD look and of its auto-level measurement,
// written from the documented behaviour independently of the shaders, for
// tests that compare the GPU output against it.
//
// Conventions (the same as GL's):
//  - Images are premultiplied RGBA float, 4 floats per texel, row 0 is the
//    BOTTOM row: the order glTexImage2D takes and glReadPixels returns.
//  - The input is a hardware texture whose used part starts at texel (0, 0);
//    maxU/maxV = used size / hardware size (< 1 for padded textures). It is
//    sampled as GL_LINEAR with GL_CLAMP_TO_EDGE on all its texels, padding
//    included, exactly as GL filters level 0.
//  - To model an RGBA8 upload, pass texel values n/255 (see quantize8).
//
// Typical use:
//   lcdref::InputTexture in = lcdref::padTexture(picture, 256, 256);
//   lcdref::LevelTexel lvl = lcdref::measureLevel(in, nullptr);  // fresh frame
//   lcdref::LookResult want = lcdref::renderLook(in, settings, w, h, lvl);
//   lcdref::Comparison c = lcdref::compareRGBA8(gpuPixels, want, 2);
//   EXPECT_EQ(c.outsideStable, 0); EXPECT_LE(c.outsideFragile, few);
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lcdref {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<float> rgba;  // width * height * 4, row 0 = bottom

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgba(size_t(w) * size_t(h) * 4, 0.0f) {}
  float* at(int x, int y) { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
  const float* at(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// Rounds every value to the nearest n/255 (what an RGBA8 texture holds).
Image quantize8(const Image& image);
// 8-bit bytes of an image, rounded to nearest; for glTexImage2D(GL_RGBA8).
std::vector<uint8_t> toRGBA8(const Image& image);
// Bytes (RGBA8, GL row order) back to floats n/255.
Image fromRGBA8(const uint8_t* bytes, int width, int height);

struct InputTexture {
  Image texels;       // the whole hardware texture
  float maxU = 1.0f;  // used part: picture width / hardware width
  float maxV = 1.0f;
};

// The picture is the whole texture.
InputTexture wholeTexture(const Image& picture);
// The picture at texel (0, 0) of a larger texture; the rest is `fill`.
InputTexture padTexture(const Image& picture, int hardwareWidth, int hardwareHeight,
                        std::array<float, 4> fill = {0.0f, 0.0f, 0.0f, 0.0f});

// GL_LINEAR + GL_CLAMP_TO_EDGE lookup of level 0 at texture coordinates s, t.
std::array<float, 4> sampleLinear(const Image& texture, float s, float t);

// Round to the nearest IEEE half float (ties to even), as an RGBA16F target
// stores it on most GPUs.
float roundToHalf(float value);
// The half float next to `value` towards zero: GL leaves the rounding of
// float-to-half conversion to the implementation, and some (llvmpipe)
// truncate. A stored level is either roundToHalf or truncateToHalf of the
// value written.
float truncateToHalf(float value);

// Parameter values as the plugin stores them (0..1, booleans 0/1, Screen as
// its index), in uP slot order; defaults are the descriptor's.
struct LookSettings {
  float pixelSize = 0.45f;  // uP[0]
  float level = 0.73f;      // uP[1]
  float dither = 0.0f;      // uP[2]
  float grid = 0.35f;       // uP[3]
  float screen = 0.0f;      // uP[4]
  float invert = 0.0f;      // uP[5]
  float scanlines = 0.7f;   // uP[6]
  float autoLevel = 1.0f;   // uP[7]
  float mix = 1.0f;         // "Mix" (uMix)

  std::array<float, 8> params() const {
    return {pixelSize, level, dither, grid, screen, invert, scanlines, autoLevel};
  }
};

// Red and green of the 1x1 level texture: the 10th and 90th percentile luma
// as stored (already half-float values).
struct LevelTexel {
  float low = 0.0f;
  float high = 0.0f;
};

// Why a pixel's expected value may legitimately differ on the GPU.
enum Fragile : uint8_t {
  kStable = 0,
  kNearThreshold = 1,  // the cell's mean luma may lie on either side of its threshold
  kNearCellEdge = 2,   // px / cellSize within Tolerance::position of an integer
  kNearGridEdge = 4,   // position in the cell within Tolerance::position of the grid band's edge
};

struct Tolerance {
  // Absolute error of one filtered read of an RGBA8 texture, per channel.
  // GPUs may compute bilinear weights with 8 fractional bits (up to 0.5/255
  // across a full black-white step), and some (llvmpipe) also return the
  // filtered value truncated to 8 bits (up to 1/255); measured worst on
  // llvmpipe: 1.6/255. After un-premultiplying, a tap's error grows as
  // 1 / alpha; the reference carries that bound through a cell's four taps.
  float sample = 2.0f / 255.0f;
  float luma = 1.0e-4f;      // added to the propagated bound (float ordering)
  float position = 1.0e-4f;  // in cells
};

struct LookResult {
  Image image;                 // expected output, premultiplied, GL row order
  std::vector<uint8_t> fragile;  // Fragile bits per pixel, same order
  std::vector<int32_t> cell;     // per pixel: cellY * 65536 + cellX
  int fragileCells = 0;          // distinct cells marked kNearThreshold
  int cells = 0;                 // distinct cells in the output
};

// The composited output of one frame: the look mixed over the source by
// settings.mix, into an outW x outH viewport. `level` is what the look reads
// as uAuto (used only when settings.autoLevel > 0.5).
LookResult renderLook(const InputTexture& input, const LookSettings& settings, int outWidth, int outHeight,
                      LevelTexel level, Tolerance tolerance = {});

struct Cell {
  int x = 0;  // cell coordinates, origin bottom-left
  int y = 0;
  float luma = 0.0f;       // mean of the four taps
  float threshold = 0.0f;  // cut plus dither offset
};
// Cells whose mean luma may fall on either side of their threshold given
// the read error bounds of `tolerance`: those may turn out either way on a GPU.
std::vector<Cell> cellsNearThreshold(const InputTexture& input, const LookSettings& settings, int outWidth,
                                     int outHeight, LevelTexel level, Tolerance tolerance = {});

struct Comparison {
  int pixels = 0;
  int outsideStable = 0;   // differ by more than the tolerance although not fragile
  int outsideFragile = 0;  // differ by more than the tolerance, fragile
  int fragile = 0;         // fragile pixels in total
  int flippedCells = 0;    // distinct cells with a pixel outside the tolerance
  int maxStableDiff = 0;   // largest channel difference over stable pixels, in 1/255
  int firstBadX = -1;      // first stable pixel outside the tolerance
  int firstBadY = -1;
};
// Compares an RGBA8 readback (GL row order) with the expected image, each
// channel against round(value * 255), allowing `tolerance` steps.
Comparison compareRGBA8(const uint8_t* actual, const LookResult& expected, int tolerance);

// The auto-level measurement: 16x9 luma samples (straight colour; alpha at
// or below 0.0001 counts as 0), row j = 0 at the bottom, index j * 16 + i.
std::array<float, 144> levelSamples(const InputTexture& input);
// Bisection quantile (12 steps on 0..1) as the pre-pass computes it.
float levelQuantile(const std::array<float, 144>& samples, float q);
// One pre-pass: the new texel, rounded to the nearest half float. previous == nullptr is a
// fresh run (no smoothing); otherwise 15 % of the way from *previous.
LevelTexel measureLevel(const InputTexture& input, const LevelTexel* previous);

// The range a GPU's fresh measurement may legitimately fall in when every
// sample read carries up to `sampleError` (see Tolerance::sample), before
// half-float rounding: each quantile of the samples lowered resp. raised by
// their error bounds, widened by the bisection step.
struct LevelRange {
  LevelTexel min;
  LevelTexel max;
};
LevelRange levelRange(const InputTexture& input, float sampleError);

}  // namespace lcdref
