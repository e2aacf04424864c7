#include "host/frame_renderer.h"

#include <GL/glew.h>

#include <cmath>

namespace host {

namespace {

int nextPow2(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

}  // namespace

std::vector<uint8_t> premultiplyFlipped(const fx::Image& image, int rowStride) {
  std::vector<uint8_t> out(size_t(rowStride) * size_t(image.height) * 4, 0);
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* src = image.pixel(0, image.height - 1 - y);
    uint8_t* dst = &out[size_t(y) * size_t(rowStride) * 4];
    for (int x = 0; x < image.width; ++x, src += 4, dst += 4) {
      unsigned a = src[3];
      for (int c = 0; c < 3; ++c) dst[c] = uint8_t((src[c] * a + 127) / 255);
      dst[3] = uint8_t(a);
    }
  }
  return out;
}

fx::Image unpremultiplyFlipped(const std::vector<uint8_t>& bottomUp, int width, int height) {
  fx::Image img;
  img.width = width;
  img.height = height;
  img.rgba.assign(size_t(width) * size_t(height) * 4, 0);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = &bottomUp[size_t(height - 1 - y) * size_t(width) * 4];
    uint8_t* dst = img.pixel(0, y);
    for (int x = 0; x < width; ++x, src += 4, dst += 4) {
      unsigned a = src[3];
      if (a == 0) continue;
      for (int c = 0; c < 3; ++c) {
        unsigned v = (src[c] * 255u + a / 2) / a;
        dst[c] = uint8_t(v > 255 ? 255 : v);
      }
      dst[3] = uint8_t(a);
    }
  }
  return img;
}

FrameRenderer::~FrameRenderer() { release(); }

bool FrameRenderer::init(const PluginLibrary& lib, const fx::Image& input, const RenderSettings& settings,
                         std::string& error) {
  release();
  if (input.empty()) {
    error = "no input picture";
    return false;
  }
  lib_ = &lib;
  settings_ = settings;
  picW_ = input.width;
  picH_ = input.height;
  width_ = settings.width > 0 ? settings.width : input.width;
  height_ = settings.height > 0 ? settings.height : input.height;
  texW_ = settings.pad ? nextPow2(picW_ + 1) : picW_;
  texH_ = settings.pad ? nextPow2(picH_ + 1) : picH_;

  GLint maxTex = 0, maxView[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxView);
  if (width_ > maxTex || height_ > maxTex || width_ > maxView[0] || height_ > maxView[1]) {
    error = "output size " + std::to_string(width_) + "x" + std::to_string(height_) + " is beyond this GL's limit of " +
            std::to_string(maxTex);
    return false;
  }
  if (texW_ > maxTex || texH_ > maxTex) {
    error = "input texture " + std::to_string(texW_) + "x" + std::to_string(texH_) + " is beyond this GL's limit of " +
            std::to_string(maxTex);
    return false;
  }

  glGenTextures(1, &inputTex_);
  glBindTexture(GL_TEXTURE_2D, inputTex_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texW_, texH_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (settings.pad) {
    // Padding a host leaves undefined: make it loud, so that any sampling
    // outside the picture shows.
    std::vector<uint8_t> magenta(size_t(texW_) * size_t(texH_) * 4);
    for (size_t i = 0; i < magenta.size(); i += 4) {
      magenta[i] = 255;
      magenta[i + 1] = 0;
      magenta[i + 2] = 255;
      magenta[i + 3] = 255;
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texW_, texH_, GL_RGBA, GL_UNSIGNED_BYTE, magenta.data());
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  if (!updateInput(input, error)) return false;

  glGenTextures(1, &outputTex_);
  glBindTexture(GL_TEXTURE_2D, outputTex_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTex_, 0);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  if (status != GL_FRAMEBUFFER_COMPLETE || glGetError() != GL_NO_ERROR) {
    error = "cannot create the output framebuffer";
    return false;
  }

  instance_ = lib.instantiate(uint32_t(width_), uint32_t(height_), error);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  if (!instance_) return false;

  texInfo_ = {uint32_t(picW_), uint32_t(picH_), uint32_t(texW_), uint32_t(texH_), inputTex_};
  record_ = {1, texList_, fbo_};
  return true;
}

bool FrameRenderer::updateInput(const fx::Image& input, std::string& error) {
  if (input.width != picW_ || input.height != picH_) {
    error = "the input picture changed size";
    return false;
  }
  std::vector<uint8_t> pm = premultiplyFlipped(input, input.width);
  glBindTexture(GL_TEXTURE_2D, inputTex_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picW_, picH_, GL_RGBA, GL_UNSIGNED_BYTE, pm.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (glGetError() != GL_NO_ERROR) {
    error = "cannot upload the input picture";
    return false;
  }
  return true;
}

void FrameRenderer::release() {
  if (instance_ && lib_) lib_->deinstantiate(instance_);
  instance_ = nullptr;
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (outputTex_) glDeleteTextures(1, &outputTex_);
  if (inputTex_) glDeleteTextures(1, &inputTex_);
  fbo_ = outputTex_ = inputTex_ = 0;
  frames_ = 0;
}

bool FrameRenderer::setParam(uint32_t index, float value) {
  return instance_ && lib_->setFloat(instance_, index, value) == ffgl::kSuccess;
}

uint32_t FrameRenderer::processFrame() { return processFrameAt(double(frames_) / settings_.fps); }

uint32_t FrameRenderer::processFrameAt(double t) {
  if (!instance_) return ffgl::kFail;
  lib_->callP(ffgl::kSetTime, &t, instance_);
  double beats = t * double(settings_.bpm) / 60.0;
  ffgl::BeatInfo beat{settings_.bpm, float(std::fmod(beats / 4.0, 1.0))};
  lib_->callP(ffgl::kSetBeatInfo, &beat, instance_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  uint32_t r = lib_->callP(ffgl::kProcessOpenGL, &record_, instance_);
  ++frames_;
  return r;
}

bool FrameRenderer::renderFrame() { return processFrame() == ffgl::kSuccess; }

std::vector<uint8_t> readFramebufferRGBA8(uint32_t framebuffer, int width, int height) {
  std::vector<uint8_t> px(size_t(width) * size_t(height) * 4);
  GLint prev = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prev));
  return px;
}

std::vector<uint8_t> FrameRenderer::readPremultiplied() const { return readFramebufferRGBA8(fbo_, width_, height_); }

fx::Image FrameRenderer::readImage() const { return unpremultiplyFlipped(readPremultiplied(), width_, height_); }

}  // namespace host
