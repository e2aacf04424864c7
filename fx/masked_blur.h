// A Gaussian-blurred, low-resolution copy of the frame in which the pixels a
// mask marks (the person) take no part: every tap is weighted by 1 - mask
// and the sum divided by the sum of the weights (a normalised convolution),
// so the colours around a silhouette fill in behind it instead of its own.
//
// Three passes over two RGBA16F targets: one that averages blocks of the
// frame (each pixel weighted) down to a fraction of the output size chosen
// from the radius, then a horizontal and a vertical Gaussian over that. The
// result holds, per texel, the weighted sum of the premultiplied colour
// (rgb) and of the alpha (a); the straight colour of the blurred background
// is rgb / a. Every weight has a small floor (kMaskedBlurFloor), so where a
// whole neighbourhood is masked (weights near 0) the floor takes over and the
// plain, unmasked blur comes out; elsewhere the floor's share stays below
// rounding.
//
// Render thread only. The programs are built by initGL; the targets are made
// by the first render and again only when the output size or the fraction
// changes (so nothing is allocated per frame), and released by deinitGL.
#pragma once
#include <GL/glew.h>

#include <cstdint>

#include "fx/pass.h"
#include "fx/program.h"
#include "fx/render_target.h"

namespace fx {

constexpr float kMaskedBlurFloor = 1.0f / 1024.0f;
constexpr int kMaskedBlurMaxScale = 8;

// One blur's inputs. The radius is in pixels at a 1080-pixel short side (the
// Gaussian's standard deviation is half of it), scaled to the output.
struct MaskedBlurInput {
  GLuint input = 0;            // premultiplied RGBA
  float maxU = 1.0f;           // used part of the input texture
  float maxV = 1.0f;
  GLuint mask = 0;             // red: 1 where the pixel takes no part; whole texture used
  int32_t width = 0;           // output size in pixels
  int32_t height = 0;
  float radius = 0.0f;
  GLuint hostFramebuffer = 0;  // bound again when the passes are done
};

// Output pixels per texel of the blur for a Gaussian of `sigma` output
// pixels: 1, 2, 4 or 8, so the Gaussian spans two to four texels.
int maskedBlurScale(float sigma);

// The Gaussian's standard deviation in output pixels.
float maskedBlurSigma(float radius, int32_t width, int32_t height);

class MaskedBlur {
 public:
  MaskedBlur() = default;
  MaskedBlur(const MaskedBlur&) = delete;
  MaskedBlur& operator=(const MaskedBlur&) = delete;

  // Builds the two programs over `vertexArray` (owned by the caller).
  bool initGL(GLuint vertexArray);
  void deinitGL();

  // Runs the three passes; false (and nothing drawn) when a target could not
  // be made. Leaves blending disabled, texture unit 0 active and
  // `hostFramebuffer` bound; the viewport is the blur's.
  bool render(const MaskedBlurInput& in);

  // The result of the last render (0 before any): linear filtered, clamped.
  GLuint texture() const { return result_.texture.name; }
  const RenderTarget& target() const { return result_; }
  // Output uv to the result's uv: the result's texels cover `scale` output
  // pixels each, and its last column and row may reach past the output.
  float uvScaleU() const { return uvScale_[0]; }
  float uvScaleV() const { return uvScale_[1]; }
  int scale() const { return scale_; }

 private:
  Program downProgram_, lineProgram_;
  Pass downPass_, linePass_;
  RenderTarget result_, across_;  // result_ also holds the downscaled frame between passes
  int scale_ = 1;
  float uvScale_[2] = {1.0f, 1.0f};
};

}  // namespace fx
