/*
 * Implements the check rig: headless GL contexts, each with its own float canvas, input texture
 * and read framebuffer, plus the plugin library and the helpers checks use to start it and report.
 * Rig keeps the current surface's handles in plain members, and save and load copy them to and
 * from surfaces_[cur_], so every switch of context goes through them. startRig (or start) has to
 * run before any plugin call. Each plugin call first hands over host state, with the framebuffer
 * bound and the view's viewport set. setInput converts the picture once, into the uploaded texture
 * and into inputFloats_, the copy that checks compare outputs against.
 */
#include "host/check/rig.h"
#include "host/test_card.h"

#include "host/gl_funcs.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "host/frame_renderer.h"

namespace fxcheck {

// Output past 1023 characters is cut short, and vsnprintf keeps the buffer terminated within its
// size.
std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// A null line from the plugin prints as (null) instead of going to fprintf.
void FFGL_CALL pluginLog(char* line) { std::fprintf(stderr, "[plugin] %s\n", line ? line : "(null)"); }

// A load failure becomes a Fail result whose call is "load" and whose detail is the loader's
// message. The canvas and test card are set only when both sizes are positive, so a check can size
// them itself later.
bool startRig(Rig& r, const char* check, const CheckOptions& o, ChildChannel& out, CheckResult& failed, int w,
              int h) {
  std::string err;
  out.step("start");
  if (!r.start(o.plugin, err)) {
    failed = result(check, Verdict::Fail, "", "load", err);
    return false;
  }
  if (w > 0 && h > 0) {
    r.setCanvas(w, h);
    r.setInput(host::makeTestCard(w, h));
  }
  return true;
}

CheckResult result(const char* name, Verdict v, const std::string& figure, const std::string& call,
                   const std::string& detail) {
  return CheckResult{name, v, figure, call, detail};
}

// Every channel counts, alpha included, so one pixel with NaN in all four channels counts 4.
size_t nonFinite(const std::vector<float>& px) {
  size_t n = 0;
  for (float v : px) n += std::isfinite(v) ? 0 : 1;
  return n;
}

// Copies the current handles and canvas size back into surfaces_[cur_]. Any change of cur_ has to
// come after this, or the current surface's handles are lost.
void Rig::save() {
  Surface& s = surfaces_[cur_];
  s.fbo = fbo_, s.canvasTex = canvasTex_, s.inputTex = inputTex_, s.readFbo = readFbo_;
  s.canvasW = canvasW_, s.canvasH = canvasH_;
}

// tex_.handle follows the surface because each context has its own input texture; the announced
// sizes in tex_ stay as they were.
void Rig::load() {
  const Surface& s = surfaces_[cur_];
  fbo_ = s.fbo, canvasTex_ = s.canvasTex, inputTex_ = s.inputTex, readFbo_ = s.readFbo;
  canvasW_ = s.canvasW, canvasH_ = s.canvasH;
  tex_.handle = inputTex_;
}

// On failure the previous context is made current again and cur_ is unchanged, so the rig carries
// on with it.
bool Rig::addContext(std::string& error) {
  if (!surfaces_.empty()) save();
  Surface s;
  s.gl = new host::HeadlessGL;  // kept to the end of the process (see ~Rig)
  if (!s.gl->create(error)) {
    if (!surfaces_.empty()) surfaces_[cur_].gl->makeCurrent();
    error = "no OpenGL context: " + error;
    return false;
  }
  glGenFramebuffers(1, &s.readFbo);
  surfaces_.push_back(s);
  cur_ = surfaces_.size() - 1;
  load();
  // The new surface starts with no textures, so the same picture is uploaded again. Then the
  // announced size, saved beforehand, is put back, since setInput resets it to the picture's size.
  if (!picture_.empty()) {
    const ffgl::TextureInfo announced = tex_;
    setInput(picture_, texW_, texH_);
    setInputSize(int(announced.width), int(announced.height));
  }
  // The new surface's canvasW_ is 0, so setCanvas allocates a canvas at the current view size.
  if (viewW_ > 0) {
    const int w = viewW_, h = viewH_;
    setCanvas(w, h);
  }
  return true;
}

// There is no bounds check: i must name a surface made by addContext, and index 0 is the one
// startGL made.
void Rig::useContext(size_t i) {
  save();
  cur_ = i;
  surfaces_[cur_].gl->makeCurrent();
  load();
}

bool Rig::startGL(std::string& error) {
  if (!addContext(error)) return false;
  GLint viewportDims[2] = {0, 0}, textureSize = 0, renderbufferSize = 0;
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewportDims);
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureSize);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbufferSize);
  // Taking the smallest limit means a frame of maxSide on either side fits the viewport, a texture
  // and a renderbuffer; limits of 32768, 16384 and 16384 give 16384.
  maxSide = std::min(std::min(viewportDims[0], viewportDims[1]), std::min(textureSize, renderbufferSize));
  return true;
}

bool Rig::loadLibrary(const std::string& path, std::string& error) {
  if (!lib.open(path, error, true)) return false;
  lib.setLogCallback(&pluginLog);
  // params and frameInputs_ are read once here; frame() uses frameInputs_ to decide whether to
  // pass input textures.
  params = lib.queryParameters();
  frameInputs_ = lib.frameInputs();
  return true;
}

// The canvas only grows. A smaller request keeps the old texture and only sets the view: 64x64
// after 256x256 keeps the 256x256 texture, and frames use its bottom-left 64x64.
void Rig::setCanvas(int w, int h) {
  if (w > canvasW_ || h > canvasH_ || !canvasTex_) {
    // Exactly the size asked for: a 16384x1 canvas after a 1x16384 one
    // must not become 16384x16384.
    canvasW_ = w;
    canvasH_ = h;
    if (!canvasTex_) glGenTextures(1, &canvasTex_);
    glBindTexture(GL_TEXTURE_2D, canvasTex_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, canvasW_, canvasH_, 0, GL_RGBA, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!fbo_) glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, canvasTex_, 0);
  }
  viewW_ = w;
  viewH_ = h;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  // The viewport and the clear cover the whole canvas, so pixels outside the view left by an
  // earlier, larger frame are zeroed too.
  glViewport(0, 0, canvasW_, canvasH_);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
}

// A texW or texH below the picture's size is raised to it, so the default 0 gives a texture of
// exactly the picture's size. texW_ and texH_ keep the requested values so that addContext can
// repeat the call.
void Rig::setInput(const fx::Image& picture, int texW, int texH) {
  if (&picture != &picture_) picture_ = picture;
  texW_ = texW;
  texH_ = texH;
  picW_ = picture.width;
  picH_ = picture.height;
  texW = std::max(texW, picW_);
  texH = std::max(texH, picH_);
  std::vector<uint8_t> bytes = host::premultiplyFlipped(picture, texW);
  // resize extends the buffer to texH rows of texW pixels each.
  bytes.resize(size_t(texW) * size_t(texH) * 4, 0);
  // Padding in magenta: sampling outside the picture shows.
  for (int y = 0; y < texH; ++y)
    for (int x = 0; x < texW; ++x)
      if (x >= picW_ || y >= picH_) {
        uint8_t* p = &bytes[(size_t(y) * size_t(texW) + size_t(x)) * 4];
        p[0] = 255, p[1] = 0, p[2] = 255, p[3] = 255;
      }
  // Strips the padding: a 3x2 picture in a 4x2 texture reads 12 floats from each 16-byte row, so
  // inputFloats_ keeps the texture's row order and premultiplied values, at picture size.
  inputFloats_.assign(size_t(picW_) * size_t(picH_) * 4, 0.0f);
  for (int y = 0; y < picH_; ++y)
    for (int x = 0; x < picW_ * 4; ++x)
      inputFloats_[size_t(y) * size_t(picW_) * 4 + size_t(x)] = float(bytes[size_t(y) * size_t(texW) * 4 + size_t(x)]) / 255.0f;
  if (!inputTex_) glGenTextures(1, &inputTex_);
  glBindTexture(GL_TEXTURE_2D, inputTex_);
  // Unpack alignment is 1 for this upload and is reset to the GL default of 4 afterwards, so later
  // uploads are unaffected.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texW, texH, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  // width and height announce the picture, while the hardware sizes cover the whole padded
  // texture; setInputSize can change the announced part later.
  tex_ = ffgl::TextureInfo{uint32_t(picW_), uint32_t(picH_), uint32_t(texW), uint32_t(texH), inputTex_};
}

// The plugin gets the view as its viewport, not the whole canvas.
void Rig::hostState() {
  host::handOverState(host::glewFuncs(), fbo_, {0, 0, uint32_t(viewW_), uint32_t(viewH_)});
}

// The view is set before hostState so that the viewport handed over matches the instance size. The
// loader's error text is dropped, and null is the only sign of a refusal.
void* Rig::instantiate(int w, int h) {
  setView(w, h);
  hostState();
  std::string err;
  return lib.instantiate(uint32_t(w), uint32_t(h), err);
}

uint32_t Rig::deinstantiate(void* inst) {
  hostState();
  return lib.deinstantiate(inst);
}

uint32_t Rig::resize(void* inst, int w, int h) {
  setView(w, h);
  hostState();
  ffgl::Viewport vp{0, 0, uint32_t(w), uint32_t(h)};
  return lib.callP(ffgl::kResize, &vp, inst);
}

uint32_t Rig::frame(void* inst) {
  hostState();
  host::clearToTransparent(host::glewFuncs());
  // A mixer gets the input on each of its inputs, a source none.
  record_ = ffgl::ProcessRecord{frameInputs_, frameInputs_ ? texList_ : nullptr, fbo_};
  return lib.callP(ffgl::kProcessOpenGL, &record_, inst);
}

uint32_t Rig::setParam(void* inst, uint32_t index, float v) {
  hostState();
  return lib.setFloat(inst, index, v);
}

uint32_t Rig::setTime(void* inst, double seconds) {
  hostState();
  double ms = host::hostTimeMilliseconds(seconds);
  return lib.callP(ffgl::kSetTime, &ms, inst);
}

// Reads only the view's bottom-left corner. Rebinding GL_FRAMEBUFFER afterwards leaves both the
// read and the draw target on fbo_.
std::vector<float> Rig::readView() {
  std::vector<float> px(size_t(viewW_) * size_t(viewH_) * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, viewW_, viewH_, GL_RGBA, GL_FLOAT, px.data());
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  return px;
}

// The blit source is the announced part of the input texture, tex_.width x tex_.height from its
// origin, scaled to the view with linear filtering. readFbo_ gives the input texture a framebuffer
// to read from.
void Rig::copyFrame() {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, inputTex_, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo_);
  glBlitFramebuffer(0, 0, int(tex_.width), int(tex_.height), 0, 0, viewW_, viewH_, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
}

}  // namespace fxcheck
