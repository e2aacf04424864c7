// The person analyser as the plugin instance sees it. Constructing it creates
// no GL object and no thread; the GPU side (subject_gpu.cpp) is set up by
// initGL, and the analysis worker (subject_worker.cpp) is started by the first
// update of an effect that asks for person isolation.
#pragma once
#include <GL/glew.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fx/pass.h"
#include "fx/program.h"
#include "fx/render_target.h"
#include "fx/texture.h"
#include "subject/analysis_layout.h"
#include "subject/analysis_stage.h"
#include "subject/picture_ring.h"
#include "subject/subject_result.h"

namespace fx {

// What an analyser's worker runs: a stage made once per worker, the rule that
// places the next face crop after a result that found a person, and what
// frees the stages' shared networks.
struct AnalysisProvider {
  std::function<std::unique_ptr<AnalysisStage>()> makeStage;
  void (*placeCrop)(const SubjectResult& result, float frameAspect, float region[4]) = nullptr;
  // Frees what stages keep between workers (loaded networks); the library
  // calls it when de-initialised.
  void (*releaseIdle)() noexcept = nullptr;
};

// The provider of this plugin library. Every library links one definition:
// subject/library_analysis_person.cpp (the networks) or
// subject/library_analysis_none.cpp (its effects never isolate a person, so it
// carries no networks and its analysers never start a worker).
AnalysisProvider libraryAnalysis();

// Starts the worker thread running `body`; throws when no thread can start.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Mask size for a W x H frame: the frame's aspect with the longer side at
// most 1280, except that a 1-pixel-wide frame keeps its full height.
void subjectMaskSize(int32_t width, int32_t height, int32_t& maskWidth, int32_t& maskHeight);

class Subject {
 public:
  // Modes of the "Person" parameter.
  enum Mode : int32_t { kAuto = 0, kAIPerson = 1, kInputAlpha = 2, kWholeFrame = 3 };

  Subject() : Subject(libraryAnalysis()) {}
  // A provider without makeStage never starts a worker. startThread defaults
  // to std::thread; tests pass one that fails.
  explicit Subject(AnalysisProvider provider, ThreadStarter startThread = nullptr);
  ~Subject();
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  bool initGL();
  // One frame. With `holdPicture` every frame read back for analysis is also
  // copied into the picture ring, and while the mask comes from the network
  // it is refined over the held copy of the frame it was computed from
  // (heldPicture), so that picture and mask match.
  void update(uint32_t inputTexture, float maxU, float maxV, int32_t width, int32_t height, int32_t mode,
              float edgeSoft, bool wantFace, bool holdPicture, double clock, double deltaTime,
              uint32_t hostFramebuffer);
  void deinitGL();
  // What the analysis reads of each frame from the next update on ("Close-up"
  // until set).
  void setShot(Shot shot) { shot_ = shot; }
  // Ends and joins the worker; a frame under analysis is published first, a
  // pending one is discarded. The next update starts a fresh worker.
  void stop();

  uint32_t maskTexture() const { return maskTarget.texture.name; }
  uint32_t neutralMaskTexture() const { return fullMaskTexture.name; }
  const SubjectResult& published() const { return published_; }
  // After an update with holdPicture: the copy of the frame to show with the
  // mask (whole texture used), or 0 to show the host's input.
  uint32_t heldPicture() const { return heldPicture_; }
  // After an update with holdPicture: the mask's frame is not held (older
  // than the ring, or analysed before holding began), so the picture shown
  // is the oldest frame held, or the input when none is.
  bool heldPictureLate() const { return heldPictureLate_; }

 private:
  static constexpr int kSlots = 3;
  // One readback: the tallest analysis image (256 x 256 RGBA) plus the crop.
  static constexpr int32_t kSlotBytes = 256 * 256 * 4 + 128 * 128 * 4;
  static constexpr int32_t kMaskBytesMax = 256 * 256;

  struct ReadbackSlot {
    GLuint buffer = 0;
    GLsizeiptr capacity = 0;  // bytes of storage the buffer has (none until its first readback)
    GLsync fence = nullptr;  // null: the slot is free
    int32_t width = 0;   // of the mask the analysis makes of it
    int32_t height = 0;
    AnalysisLayout layout;  // the images read back, one after the other
    bool crop = false;
    float cropRegion[4] = {};
    uint64_t frame = 0;  // the frame read back
  };

  enum class MaskSource { kAlpha, kRefine, kClear };

  // Render thread, GPU side (subject_gpu.cpp).
  void startReadback(ReadbackSlot& slot, const AnalysisLayout& layout, uint32_t inputTexture, float maxU, float maxV,
                     bool crop, bool hold, int32_t width, int32_t height, double clock, uint32_t hostFramebuffer);
  void takeOverResult();
  void choosePicture(bool hold, MaskSource source);
  void maskPass(MaskSource source, uint32_t inputTexture, float maxU, float maxV, int32_t maskWidth,
                int32_t maskHeight, float edgeSoft, uint32_t hostFramebuffer);
  void refineMask(uint32_t inputTexture, float maxU, float maxV, int32_t maskWidth, int32_t maskHeight,
                  float edgeSoft, uint32_t hostFramebuffer);
  // Gives a freshly made maskTarget its depth buffer (storage made again only
  // when the size changed); false when the target cannot take one.
  bool attachMaskDepth(int32_t maskWidth, int32_t maskHeight);
  // Releases maskTarget and its depth buffer (the small working images of
  // the refinement stay until deinitGL).
  void releaseMask();
  // Render thread, worker side (subject_worker.cpp).
  void startWorker();
  void collectReadbacks();
  // Worker thread.
  void analysisLoop();

  AnalysisProvider provider;
  ThreadStarter startThread;

  // Render thread only.
  Program downProgram, refineProgram, alphaProgram, guideProgram, rangeProgram, settledProgram;
  // Built in initGL over the programs above.
  Pass downPass, refinePass, alphaPass, guidePass, rangePass, settledPass;
  GLuint vao = 0;
  RenderTarget analysisTarget, cropTarget, maskTarget;
  // The refinement's working images at the network mask's size (see
  // subject_shaders.h) and the mask's depth buffer, which marks the pixels
  // that still need the refine pass.
  RenderTarget guideTarget, rangeTarget;
  GLuint maskDepth = 0;
  int32_t maskDepthWidth = 0, maskDepthHeight = 0;
  bool maskHasDepth = false;  // maskTarget's framebuffer has maskDepth attached
  // The views after the first of a "Full Body" layout (the first goes to
  // analysisTarget).
  RenderTarget viewTargets[AnalysisLayout::kMaxViews - 1];
  Shot shot_ = Shot::kCloseUp;
  Texture netMaskTexture, fullMaskTexture;
  ReadbackSlot readbackSlots[kSlots];
  double lastReadbackTime = -1.0;
  bool glInitialised = false;
  int32_t analysisWidth = 256;
  int32_t analysisHeight = 144;
  uint64_t consumedSerial = 0;
  SubjectResult target;      // the result last taken over: goal of the smoothing
  SubjectResult published_;  // the smoothed values effects read
  bool hasResult = false;
  uint64_t frameSerial = 0;   // frames updated so far; a frame's number labels its readback
  uint64_t maskFrame = 0;     // the frame the result last taken over was computed from
  PictureRing ring;
  uint32_t heldPicture_ = 0;
  bool heldPictureLate_ = false;

  // Shared with the worker: every member below only under `mutex`.
  std::mutex mutex;
  std::condition_variable wakeup;
  bool stopRequested = false;
  // Read by the running stage between network ops, so that stopping waits
  // for one op rather than a whole analysis.
  std::atomic<bool> cancelAnalysis{false};
  bool framePending = false;
  bool analysing = false;
  std::vector<uint8_t> handoffPixels;
  int32_t handoffWidth = 0, handoffHeight = 0;
  AnalysisLayout handoffLayout;
  bool handoffHasCrop = false;
  float handoffCropRegion[4] = {};
  uint64_t handoffFrame = 0;  // the frame number of the pixels handed over
  std::vector<uint8_t> resultMask;
  int32_t resultWidth = 0, resultHeight = 0;
  uint64_t resultFrame = 0;   // the frame number the result was computed from
  SubjectResult latest;
  uint64_t resultSerial = 0;
  float cropRegion[4] = {0.35f, 0.55f, 0.3f, 0.3f};
  // "Full Body": squares around people of the last result, read closer.
  float personRegions[kMaxPersonViews][4] = {};
  int personRegionCount = 0;
  float frameAspect = 16.0f / 9.0f;

  std::thread worker;  // render thread: empty when no worker runs
};

}  // namespace fx
