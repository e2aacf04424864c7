/*
 * Provides the analyser tests' harness. TestStage stands in for the analysis stage on the worker
 * thread: it records each frame it is handed into a shared StageControl, answers with the results
 * and masks the test put there, and blocks or throws on request. testProvider makes such stages,
 * and Rig owns a GL canvas, a grey input texture and the Subject, driving it frame by frame while
 * checking the GL state update leaves behind. Every worker access to StageControl goes through its
 * mutex and condition variable, which the test side waits on through waitUntil. SlowGPU swaps
 * GLEW's glClientWaitSync pointer for the lifetime of one object.
 */
#include "tests/subject/subject_rig.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "tests/fx/gl_counters.h"
#include "tests/nn/alloc_count.h"

namespace fxtest {

namespace {

// Holds a reference to the control, so the StageControl must outlive every stage testProvider
// makes.
class TestStage : public fx::AnalysisStage {
 public:
  explicit TestStage(StageControl& c) : control(c) {}

  void analyse(const fx::AnalysisFrame& frame, fx::SubjectResult& result, std::vector<uint8_t>& mask) override {
    // The counter made at the end of the previous call is read here. Each count therefore covers
    // the rest of one analyse call and whatever the worker allocates before the next, and the
    // totals accumulate in workerAllocations.
    if (counter) {
      control.workerAllocations += counter->calls();
      counter.reset();
    }
    if (control.countWorkerAllocations) counter.emplace();
    size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(control.m);
      SeenFrame seen;
      seen.width = frame.width;
      seen.height = frame.height;
      seen.hasCrop = frame.hasCrop;
      std::memcpy(seen.cropRegion, frame.cropRegion, sizeof seen.cropRegion);
      std::memcpy(seen.firstPixel, frame.pixels, 4);
      // Crop bytes start right after the view. For a Full Body layout the view's size comes from
      // the layout; otherwise it is the RGBA frame, e.g. 256 x 144 x 4 = 147456 bytes.
      const size_t viewBytes = frame.layout.shot == fx::Shot::kFullBody
                                   ? frame.layout.viewBytes()
                                   : size_t(frame.width) * size_t(frame.height) * 4;
      if (frame.hasCrop) std::memcpy(seen.cropPixel, frame.pixels + viewBytes, 4);
      seen.layout = frame.layout;
      // With a crop, the 65536 bytes that follow the view are kept as well.
      if (control.keepPixels) seen.pixels.assign(frame.pixels, frame.pixels + viewBytes + (frame.hasCrop ? 65536 : 0));
      control.frames.push_back(seen);
      // Regions are copied while the lock is held, so personRegions can later read them without
      // taking the test's mutex.
      regions = control.personRegions;
      index = control.frames.size() - 1;
      // Wakes tests waiting in waitUntil for framesSeen to grow.
      control.cv.notify_all();
      // With block set, frame i waits until released exceeds i: the first frame (index 0) passes
      // after one releaseOne, the second after two.
      control.cv.wait(lock, [&] { return !control.block || control.released > int(index); });
      // The throw comes after the frame is recorded, so failing frames still count in framesSeen.
      if (control.fail) throw std::runtime_error("stage failed");
      // Frames past the end of the results reuse the last one: with two results, frame 5 gets
      // results[1].
      if (!control.results.empty()) result = control.results[std::min(index, control.results.size() - 1)];
      else result = fx::SubjectResult{};
    }
    // The mask is filled outside the lock, one byte per frame pixel in row-major order, from
    // maskAt or else the constant maskValue.
    mask.resize(size_t(frame.width) * size_t(frame.height));
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x)
        mask[size_t(y) * size_t(frame.width) + size_t(x)] =
            control.maskAt ? control.maskAt(x, y, frame.width, frame.height) : control.maskValue;
  }

  void published() override {
    std::lock_guard<std::mutex> lock(control.m);
    ++control.framesPublished;
    control.cv.notify_all();
  }

  // Called by the worker under the analyser's mutex: no lock of the test's.
  int personRegions(float (*out)[4]) override {
    // Caps the count at kMaxPersonViews; any further regions set by the test are dropped.
    const int n = std::min(int(regions.size()), fx::kMaxPersonViews);
    for (int i = 0; i < n; ++i) std::copy(regions[size_t(i)].begin(), regions[size_t(i)].end(), out[i]);
    return n;
  }

 private:
  StageControl& control;
  std::optional<CountAllocations> counter;
  std::vector<std::array<float, 4>> regions;  // copied from the control with each frame
};

// Saved by SlowGPU's constructor and put back by its destructor.
PFNGLCLIENTWAITSYNCPROC realClientWaitSync = nullptr;
// Always reports a timeout, so no fence ever looks signalled.
GLenum GLAPIENTRY notYet(GLsync, GLbitfield, GLuint64) { return GL_TIMEOUT_EXPIRED; }

}  // namespace

// Returns pred()'s value at the end, which is false when 30 s pass without it holding.
bool StageControl::waitUntil(const std::function<bool()>& pred) {
  std::unique_lock<std::mutex> lock(m);
  return cv.wait_for(lock, std::chrono::seconds(30), pred);
}

fx::AnalysisProvider testProvider(StageControl& control, void (*placeCrop)(const fx::SubjectResult&, float, float*)) {
  fx::AnalysisProvider p;
  // Each call counts one stage in stagesMade under the control's mutex.
  p.makeStage = [&control]() -> std::unique_ptr<fx::AnalysisStage> {
    {
      std::lock_guard<std::mutex> lock(control.m);
      ++control.stagesMade;
    }
    return std::make_unique<TestStage>(control);
  };
  p.placeCrop = placeCrop;
  return p;
}

SlowGPU::SlowGPU() {
  // Swaps the GLEW entry point that glClientWaitSync calls through, keeping the real one for the
  // destructor.
  realClientWaitSync = __glewClientWaitSync;
  __glewClientWaitSync = notYet;
}
SlowGPU::~SlowGPU() { __glewClientWaitSync = realClientWaitSync; }

void expectResult(const fx::SubjectResult& got, const fx::SubjectResult& want) {
  EXPECT_EQ(got.hasPerson, want.hasPerson);
  EXPECT_EQ(got.hasFace, want.hasFace);
  EXPECT_EQ(got.hasAlpha, want.hasAlpha);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got.personBox[i], want.personBox[i]) << "box " << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got.faceBox[i], want.faceBox[i]) << "face " << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got.head[i], want.head[i]) << "head " << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got.personLuma[i], want.personLuma[i]) << "person luma " << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got.frameLuma[i], want.frameLuma[i]) << "frame luma " << i;
}

GLuint solidTexture(int w, int h, const uint8_t rgba[4]) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  // Storage is allocated empty here and filled by fillTexture below.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  fillTexture(tex, w, h, rgba);
  return tex;
}

void fillTexture(GLuint texture, int w, int h, const uint8_t rgba[4]) {
  // Builds a tightly packed w x h RGBA buffer of the one colour; w and h must fit inside the
  // texture's level 0.
  std::vector<uint8_t> bytes(size_t(w) * size_t(h) * 4);
  for (size_t i = 0; i < bytes.size(); i += 4) std::memcpy(&bytes[i], rgba, 4);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

std::vector<uint8_t> readMask(GLuint texture, int& w, int& h) {
  w = h = 0;
  // Texture 0 yields an empty vector and a 0 x 0 size.
  if (texture == 0) return {};
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  std::vector<uint8_t> bytes(size_t(w) * size_t(h));
  // Single-byte rows are read without padding; otherwise a width of 255 would be padded to 256.
  // Alignment then goes back to 4, the value Rig::frame checks after each update.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return bytes;
}

Rig::Rig(fx::AnalysisProvider provider, int32_t w, int32_t h, fx::ThreadStarter starter)
    : width(w), height(h), subject(std::move(provider), std::move(starter)) {
  host.create(8, 8);
  const uint8_t grey[4] = {128, 128, 128, 255};
  input = solidTexture(64, 36, grey);
  EXPECT_TRUE(subject.initGL());
}

Rig::~Rig() {
  // Tears down in reverse order: the analyser's GL objects before the input texture and the
  // canvas.
  subject.deinitGL();
  glDeleteTextures(1, &input);
  host.release();
}

void Rig::frame(int32_t mode, double dt, bool face, float soft) {
  // The clock advances before update, so the first frame runs at 100.04.
  clock += dt;
  // Some host state update must not rely on.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glEnable(GL_BLEND);
  glActiveTexture(GL_TEXTURE3);
  // Hands over host.fbo as the framebuffer to restore, which the binding checks below compare
  // against.
  subject.update(input, 1.0f, 1.0f, width, height, mode, soft, face, false, clock, dt, host.fbo);

  GLint value = -1;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
  EXPECT_EQ(GLuint(value), host.fbo);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &value);
  EXPECT_EQ(GLuint(value), host.fbo);
  glGetIntegerv(GL_PACK_ALIGNMENT, &value);
  EXPECT_EQ(value, 4);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
  EXPECT_EQ(value, 4);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &value);
  EXPECT_EQ(value, 0);
  // The depth state the refinement uses goes back to what hosts hand over.
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  glGetIntegerv(GL_DEPTH_FUNC, &value);
  EXPECT_EQ(value, GL_LESS);
  GLboolean depthWrites = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
  EXPECT_TRUE(depthWrites);
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &value);
  EXPECT_EQ(value, 0);
  // Modes that make a mask leave the viewport at the mask size, with blending, program, texture
  // unit and 2D binding reset. These are checked only when a mask texture exists.
  if (mode != fx::Subject::kWholeFrame && subject.maskTexture() != 0) {
    int32_t mw = 0, mh = 0;
    fx::subjectMaskSize(width, height, mw, mh);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], 0);
    EXPECT_EQ(viewport[2], mw);
    EXPECT_EQ(viewport[3], mh);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE0);
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    EXPECT_EQ(value, 0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(value, 0);
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  // Undoes the state dirtied above, so the next frame starts from the same state.
  glDisable(GL_BLEND);
  glActiveTexture(GL_TEXTURE0);
  glFinish();
}

bool Rig::framesUntil(const std::function<bool()>& pred, int32_t mode, bool face) {
  // The predicate is tested after each frame, and the 30 s wall-clock limit bounds a test that
  // would otherwise hang.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    frame(mode, 0.04, face);
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace fxtest

namespace fxtest {

int Rig::framesUntilWorkerBusy(int32_t mode) {
  GLCounters count;
  // quiet counts consecutive frames that issued no fence. For example, fences on frames 1 and 2
  // and none on 3, 4 and 5 return 5. The loop gives up after 1000 frames.
  int quiet = 0;
  for (int frames = 1; frames <= 1000; ++frames) {
    const int before = GLCounters::fenceSync;
    frame(mode);  // 0.04 s apart: never held back by the 1/30 s pacing
    quiet = GLCounters::fenceSync == before ? quiet + 1 : 0;
    if (quiet == 3) return frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

}  // namespace fxtest
