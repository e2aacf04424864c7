/*
 * Turns pictures into plugin input textures, runs the plugin's frames into a texture-backed
 * offscreen framebuffer and reads the result back. Pictures here are straight alpha with the top
 * row first, while the textures and framebuffer hold premultiplied alpha with the bottom row
 * first, so premultiplyFlipped converts on the way in and unpremultiplyFlipped on the way out.
 * FrameRenderer::init first releases whatever an earlier init built, so one renderer can be set up
 * again. Frames need a successful init: without an instance processFrameAt answers kFail. Every
 * process call advances a frame counter that processFrame turns into host time, and release resets
 * it to zero.
 */
#include "host/frame_renderer.h"

#include <GL/glew.h>

#include <cmath>

#include "host/gl_funcs.h"

namespace host {

namespace {

// Smallest power of two not below v; v of 1 or less gives 1, and 641 gives 1024.
int nextPow2(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

}  // namespace

std::vector<uint8_t> premultiplyFlipped(const fx::Image& image, int rowStride) {
  // Rows are rowStride pixels apart and the buffer starts zeroed, so a stride wider than the
  // picture leaves transparent black at each row's end.
  std::vector<uint8_t> out(size_t(rowStride) * size_t(image.height) * 4, 0);
  for (int y = 0; y < image.height; ++y) {
    // Output row y comes from picture row height-1-y, so the bottom picture row lands first, as GL
    // lays out texture rows.
    const uint8_t* src = image.pixel(0, image.height - 1 - y);
    uint8_t* dst = &out[size_t(y) * size_t(rowStride) * 4];
    for (int x = 0; x < image.width; ++x, src += 4, dst += 4) {
      unsigned a = src[3];
      // Rounded premultiply: colour 200 at alpha 128 gives (25600+127)/255 = 100.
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
    // Picture row y reads buffer row height-1-y, which undoes the bottom-up order.
    const uint8_t* src = &bottomUp[size_t(height - 1 - y) * size_t(width) * 4];
    uint8_t* dst = img.pixel(0, y);
    for (int x = 0; x < width; ++x, src += 4, dst += 4) {
      unsigned a = src[3];
      // A fully transparent pixel has no colour left to recover and stays zero.
      if (a == 0) continue;
      for (int c = 0; c < 3; ++c) {
        // Rounded divide, clamped because a premultiplied colour above its alpha would pass 255;
        // 100 at alpha 128 gives (25500+64)/128 = 199, so a round trip from 200 can lose one step.
        unsigned v = (src[c] * 255u + a / 2) / a;
        dst[c] = uint8_t(v > 255 ? 255 : v);
      }
      dst[3] = uint8_t(a);
    }
  }
  return img;
}

// Release touches GL objects when any are held, so a current GL context is still needed at
// destruction.
FrameRenderer::~FrameRenderer() { release(); }

bool FrameRenderer::init(const PluginLibrary& lib, const fx::Image& input, const RenderSettings& settings,
                         std::string& error) {
  // Every one of the plugin's frame inputs points at the same picture, so a mixer gets it twice
  // and a source gets an empty list.
  std::vector<const fx::Image*> inputs(lib.frameInputs(), &input);
  RenderSettings s = settings;
  // A source has no input to take a size from, so the picture gives the output size when the
  // settings give none.
  if (inputs.empty() && (s.width <= 0 || s.height <= 0)) {
    s.width = input.width;
    s.height = input.height;
  }
  return init(lib, inputs, s, error);
}

bool FrameRenderer::init(const PluginLibrary& lib, const std::vector<const fx::Image*>& inputs,
                         const RenderSettings& settings, std::string& error) {
  // Everything from an earlier init goes first; a failure further down returns with the objects
  // made so far, which release or the destructor frees.
  release();
  const uint32_t wanted = lib.frameInputs();
  if (inputs.size() != wanted) {
    error = "the " + pluginTypeName(lib.pluginType()) + " takes " + std::to_string(wanted) + " input" +
            (wanted == 1 ? "" : "s") + "; " + std::to_string(inputs.size()) + " given";
    return false;
  }
  for (const fx::Image* in : inputs)
    if (!in || in->empty()) {
      error = "no input picture";
      return false;
    }
  lib_ = &lib;
  settings_ = settings;
  // An explicit size wins, else the first input's size; a source given no size ends at 0 and is
  // refused just below.
  width_ = settings.width > 0 ? settings.width : (inputs.empty() ? 0 : inputs[0]->width);
  height_ = settings.height > 0 ? settings.height : (inputs.empty() ? 0 : inputs[0]->height);
  if (width_ <= 0 || height_ <= 0) {
    error = "a source needs an output size";
    return false;
  }

  GLint maxTex = 0, maxView[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxView);
  // The output is both a texture and a viewport, so both limits apply.
  if (width_ > maxTex || height_ > maxTex || width_ > maxView[0] || height_ > maxView[1]) {
    error = "output size " + std::to_string(width_) + "x" + std::to_string(height_) + " is beyond this GL's limit of " +
            std::to_string(maxTex);
    return false;
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    const int picW = inputs[i]->width, picH = inputs[i]->height;
    // Padding always adds at least one texel: 640 becomes nextPow2(641) = 1024, and 512 also
    // becomes 1024.
    const int texW = settings.pad ? nextPow2(picW + 1) : picW;
    const int texH = settings.pad ? nextPow2(picH + 1) : picH;
    if (texW > maxTex || texH > maxTex) {
      error = "input texture " + std::to_string(texW) + "x" + std::to_string(texH) + " is beyond this GL's limit of " +
              std::to_string(maxTex);
      return false;
    }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    inputs_[i] = {uint32_t(picW), uint32_t(picH), uint32_t(texW), uint32_t(texH), tex};
    // Counted before the upload, so release deletes this texture even when the upload below fails.
    inputCount_ = i + 1;
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texW, texH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (settings.pad) {
      // Padding a host leaves undefined: make it loud, so that any sampling
      // outside the picture shows.
      std::vector<uint8_t> magenta(size_t(texW) * size_t(texH) * 4);
      for (size_t k = 0; k < magenta.size(); k += 4) {
        magenta[k] = 255;
        magenta[k + 1] = 0;
        magenta[k + 2] = 255;
        magenta[k + 3] = 255;
      }
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texW, texH, GL_RGBA, GL_UNSIGNED_BYTE, magenta.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // The picture goes into the texture's lower-left corner; the rest keeps the magenta fill.
    if (!updateInput(i, *inputs[i], error)) return false;
  }

  glGenTextures(1, &outputTex_);
  glBindTexture(GL_TEXTURE_2D, outputTex_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTex_, 0);
  // Status is read before the clear; glGetError then catches errors raised while building the
  // output texture and framebuffer.
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glClearColor(0, 0, 0, 0);
  // The output starts as transparent black, so a plugin that draws nothing reads back as zeros.
  glClear(GL_COLOR_BUFFER_BIT);
  if (status != GL_FRAMEBUFFER_COMPLETE || glGetError() != GL_NO_ERROR) {
    error = "cannot create the output framebuffer";
    return false;
  }

  // The same handOverState call comes before deinstantiate in release, with the output framebuffer
  // and the whole output viewport.
  handOverState(glewFuncs(), fbo_, {0, 0, uint32_t(width_), uint32_t(height_)});
  instance_ = lib.instantiate(uint32_t(width_), uint32_t(height_), error);
  // Rebinds the output framebuffer whatever instantiation left bound; a null instance makes init
  // fail with the error lib.instantiate wrote.
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  return instance_ != nullptr;
}

bool FrameRenderer::updateInput(size_t i, const fx::Image& input, std::string& error) {
  if (i >= inputCount_) {
    error = "the plugin has no input " + std::to_string(i + 1);
    return false;
  }
  ffgl::TextureInfo& t = inputs_[i];
  // Compared with the picture size recorded at init, not the possibly padded texture size.
  if (input.width != int(t.width) || input.height != int(t.height)) {
    error = "the input picture changed size";
    return false;
  }
  // The stride is the picture width, so the upload covers only the picture's texels and any
  // padding is left as it was.
  std::vector<uint8_t> pm = premultiplyFlipped(input, input.width);
  glBindTexture(GL_TEXTURE_2D, t.handle);
  // Byte alignment for the upload, then back to 4, the GL default.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, int(t.width), int(t.height), GL_RGBA, GL_UNSIGNED_BYTE, pm.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (glGetError() != GL_NO_ERROR) {
    error = "cannot upload the input picture";
    return false;
  }
  return true;
}

void FrameRenderer::release() {
  // The plugin is deinstantiated only when both an instance and its library are known; the GL
  // objects are freed either way.
  if (instance_ && lib_) {
    handOverState(glewFuncs(), fbo_, {0, 0, uint32_t(width_), uint32_t(height_)});
    lib_->deinstantiate(instance_);
  }
  instance_ = nullptr;
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (outputTex_) glDeleteTextures(1, &outputTex_);
  for (size_t i = 0; i < inputCount_; ++i)
    if (inputs_[i].handle) glDeleteTextures(1, &inputs_[i].handle);
  inputCount_ = 0;
  fbo_ = outputTex_ = 0;
  frames_ = 0;
}

bool FrameRenderer::setParam(uint32_t index, float value) {
  return instance_ && lib_->setFloat(instance_, index, value) == ffgl::kSuccess;
}

uint32_t FrameRenderer::processFrame() { return processFrameAt(double(frames_) / settings_.fps); }

uint32_t FrameRenderer::processFrameAt(double seconds) {
  if (!instance_) return ffgl::kFail;
  FrameCall frame;
  frame.seconds = seconds;
  frame.bpm = settings_.bpm;
  // The whole input array is copied; inputCount says how many of its entries are in use.
  frame.inputs = inputs_;
  frame.inputCount = uint32_t(inputCount_);
  frame.framebuffer = fbo_;
  frame.viewport = {0, 0, uint32_t(width_), uint32_t(height_)};
  const uint32_t r = callFrame(*lib_, instance_, glewFuncs(), frame);
  // Counted whatever the plugin answered, so a refused frame still advances host time.
  ++frames_;
  return r;
}

// Only kSuccess gives true; any other answer, kFail with no instance included, gives false.
bool FrameRenderer::renderFrame() { return processFrame() == ffgl::kSuccess; }

std::vector<uint8_t> readFramebufferRGBA8(uint32_t framebuffer, int width, int height) {
  std::vector<uint8_t> px(size_t(width) * size_t(height) * 4);
  GLint prev = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  // Tight rows for the read, then pack alignment back to 4, the GL default; the read binding is
  // put back from the value saved above.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prev));
  return px;
}

std::vector<uint8_t> FrameRenderer::readPremultiplied() const { return readFramebufferRGBA8(fbo_, width_, height_); }

// Reads the same bytes as readPremultiplied and converts them to straight alpha, top row first.
fx::Image FrameRenderer::readImage() const { return unpremultiplyFlipped(readPremultiplied(), width_, height_); }

}  // namespace host
