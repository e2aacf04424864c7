// Drives one instance of an FFGL effect plugin the way a host does: the input
// picture in a (possibly padded) premultiplied RGBA texture, an offscreen
// framebuffer as the host's output, frames through plugMain, and the output
// read back. Used by fxhost, the tests and the benchmarks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/fit.h"
#include "media/image_io.h"
#include "host/plugin_library.h"

namespace host {

struct RenderSettings {
  int width = 0;         // output viewport; 0 = the picture's size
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

  // Needs a current GL context. `input` has straight alpha, top row first.
  bool init(const PluginLibrary& lib, const fx::Image& input, const RenderSettings& settings, std::string& error);
  void release();

  // Replaces the input picture (same size as before).
  bool updateInput(const fx::Image& input, std::string& error);

  bool setParam(uint32_t index, float value);
  // Processes one frame; false when the plugin refused it.
  bool renderFrame();
  // The plugin's raw answer to one process call.
  uint32_t processFrame();
  // The same with the host time (and the beat phase) at `seconds`, for
  // frames that carry their own timestamps.
  uint32_t processFrameAt(double seconds);

  // The output framebuffer, bottom row first, premultiplied as the plugin drew it.
  std::vector<uint8_t> readPremultiplied() const;
  // The output as a picture: straight alpha, top row first.
  fx::Image readImage() const;

  void* instance() const { return instance_; }
  uint32_t inputTexture() const { return inputTex_; }
  uint32_t framebuffer() const { return fbo_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int textureWidth() const { return texW_; }
  int textureHeight() const { return texH_; }
  int64_t framesRendered() const { return frames_; }

 private:
  const PluginLibrary* lib_ = nullptr;
  void* instance_ = nullptr;
  uint32_t inputTex_ = 0, outputTex_ = 0, fbo_ = 0;
  int width_ = 0, height_ = 0;      // output
  int picW_ = 0, picH_ = 0;         // picture inside the input texture
  int texW_ = 0, texH_ = 0;         // allocated input texture
  RenderSettings settings_;
  int64_t frames_ = 0;
  ffgl::TextureInfo texInfo_{};
  ffgl::TextureInfo* texList_[1] = {&texInfo_};
  ffgl::ProcessRecord record_{};
};

// Reads a framebuffer's RGBA8 pixels, bottom row first, and leaves the read
// binding as it was.
std::vector<uint8_t> readFramebufferRGBA8(uint32_t framebuffer, int width, int height);

// Premultiplies straight alpha with rounding, as hosts hand textures over.
std::vector<uint8_t> premultiplyFlipped(const fx::Image& image, int rowStride);
// Straight alpha from premultiplied bytes, and top row first.
fx::Image unpremultiplyFlipped(const std::vector<uint8_t>& bottomUp, int width, int height);

}  // namespace host
