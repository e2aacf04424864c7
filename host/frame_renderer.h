// Drives one instance of an FFGL plugin the way a host does: each input
// picture in a (possibly padded) premultiplied RGBA texture (one for an
// effect, two for a mixer, none for a source), an offscreen framebuffer as
// the host's output, frames through the host core (host/core/plugin_call.h),
// and the output read back. Used by fxhost, the tests and the benchmarks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/fit.h"
#include "media/image_io.h"
#include "host/core/plugin_library.h"

namespace host {

struct RenderSettings {
  int width = 0;         // output viewport; 0 = the (first) picture's size
  int height = 0;
  bool pad = false;      // put the picture into a larger power-of-two texture
  fx::Fit fit = fx::Fit::Letterbox;  // how a host puts an input of another shape into width x height
  double fps = 60.0;     // host time and beat phase advance by 1/fps per frame
  float bpm = 120.0f;
};

class FrameRenderer {
 public:
  FrameRenderer() = default;
  ~FrameRenderer();
  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  // Needs a current GL context. Pictures have straight alpha, top row first.
  // `inputs` must be as many as the plugin's frames carry
  // (PluginLibrary::frameInputs); a source has none and needs a size in
  // `settings`.
  bool init(const PluginLibrary& lib, const std::vector<const fx::Image*>& inputs, const RenderSettings& settings,
            std::string& error);
  // One picture: the input of an effect, both inputs of a mixer, only the
  // output size of a source (unless `settings` has one).
  bool init(const PluginLibrary& lib, const fx::Image& input, const RenderSettings& settings, std::string& error);
  void release();

  // Replaces input `i`'s picture (same size as before).
  bool updateInput(const fx::Image& input, std::string& error) { return updateInput(0, input, error); }
  bool updateInput(size_t i, const fx::Image& input, std::string& error);
  size_t inputCount() const { return inputCount_; }

  bool setParam(uint32_t index, float value);
  // Processes one frame; false when the plugin refused it.
  bool renderFrame();
  // The plugin's raw answer to one process call, at the host time frame / fps.
  uint32_t processFrame();
  // The same with the host time (and the beat phase) at `seconds` (sent to
  // the plugin in milliseconds), for frames that carry their own timestamps.
  uint32_t processFrameAt(double seconds);

  // The output framebuffer, bottom row first, premultiplied as the plugin drew it.
  std::vector<uint8_t> readPremultiplied() const;
  // The output as a picture: straight alpha, top row first.
  fx::Image readImage() const;

  void* instance() const { return instance_; }
  uint32_t inputTexture(size_t i = 0) const { return i < inputCount_ ? inputs_[i].handle : 0; }
  uint32_t framebuffer() const { return fbo_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int textureWidth(size_t i = 0) const { return i < inputCount_ ? int(inputs_[i].hardwareWidth) : 0; }
  int textureHeight(size_t i = 0) const { return i < inputCount_ ? int(inputs_[i].hardwareHeight) : 0; }
  int64_t framesRendered() const { return frames_; }

 private:
  const PluginLibrary* lib_ = nullptr;
  void* instance_ = nullptr;
  uint32_t outputTex_ = 0, fbo_ = 0;
  int width_ = 0, height_ = 0;  // output
  // Each input: its picture's size, its texture's and the texture.
  ffgl::TextureInfo inputs_[kMaxInputs] = {};
  size_t inputCount_ = 0;
  RenderSettings settings_;
  int64_t frames_ = 0;
};

// Reads a framebuffer's RGBA8 pixels, bottom row first, and leaves the read
// binding as it was.
std::vector<uint8_t> readFramebufferRGBA8(uint32_t framebuffer, int width, int height);

// Premultiplies straight alpha with rounding, as hosts hand textures over.
std::vector<uint8_t> premultiplyFlipped(const fx::Image& image, int rowStride);
// Straight alpha from premultiplied bytes, and top row first.
fx::Image unpremultiplyFlipped(const std::vector<uint8_t>& bottomUp, int width, int height);

}  // namespace host
