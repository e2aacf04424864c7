// The analysis worker and its hand-off. Frames travel to the worker through
// one buffer and results back through one record and mask buffer, all under
// one mutex; buffers are swapped, never copied or shared, so each side keeps
// reusing two allocations. The render thread hands a frame over only while
// the worker is idle, so work never queues up.
#include <atomic>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "fx/log.h"
#include "subject/pin_module.h"
#include "subject/subject.h"
#include "subject/thread_name.h"

namespace fx {

namespace {

// Once per process, whichever analyser hits it first.
std::atomic<bool> g_skipLogged{false};

}  // namespace

Subject::Subject(AnalysisProvider p, ThreadStarter starter)
    : provider(std::move(p)), startThread(std::move(starter)) {}

Subject::~Subject() { stop(); }

void Subject::startWorker() {
  if (!provider.makeStage) return;
  pinModule();
  try {
    {
      // Swapped buffers then never grow on the render thread.
      std::lock_guard<std::mutex> lock(mutex);
      handoffPixels.reserve(kSlotBytes);
      resultMask.reserve(kMaskBytesMax);
    }
    std::function<void()> body = [this] { analysisLoop(); };
    worker = startThread ? startThread(std::move(body)) : std::thread(std::move(body));
    nameStartedThread(worker, kAnalysisThreadName);
  } catch (...) {
    log("cannot start analysis thread");
  }
}

void Subject::collectReadbacks() {
  for (ReadbackSlot& slot : readbackSlots) {
    if (slot.fence == nullptr) continue;
    const GLenum state = glClientWaitSync(slot.fence, 0, 0);
    if (state != GL_ALREADY_SIGNALED && state != GL_CONDITION_SATISFIED) continue;
    glDeleteSync(slot.fence);
    slot.fence = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (framePending || analysing) continue;  // the worker is busy: dropped
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    const size_t size = slot.layout.viewBytes() + (slot.crop ? 128u * 128u * 4u : 0u);
    const void* bytes = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(size), GL_MAP_READ_BIT);
    if (bytes != nullptr) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        handoffPixels.resize(size);
        std::memcpy(handoffPixels.data(), bytes, size);
        handoffWidth = slot.width;
        handoffHeight = slot.height;
        handoffLayout = slot.layout;
        handoffHasCrop = slot.crop;
        std::memcpy(handoffCropRegion, slot.cropRegion, sizeof handoffCropRegion);
        handoffFrame = slot.frame;
        framePending = true;
      }
      glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
      wakeup.notify_one();
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }
}

void Subject::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopRequested = true;
  }
  cancelAnalysis = true;
  wakeup.notify_all();
  if (worker.joinable()) worker.join();
  cancelAnalysis = false;
  std::lock_guard<std::mutex> lock(mutex);
  analysing = false;
  stopRequested = false;
  framePending = false;  // a frame still pending is discarded
}

void Subject::analysisLoop() {
  nameThisThread(kAnalysisThreadName);
  std::unique_ptr<AnalysisStage> stage;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> mask;
  SubjectResult result;
  AnalysisFrame frame;
  uint64_t frameNumber = 0;
  try {
    pixels.reserve(kSlotBytes);
    mask.reserve(kMaskBytesMax);
  } catch (...) {
    // Only a cost: the buffers grow with the first frames instead.
  }

  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wakeup.wait(lock, [this] { return stopRequested || framePending; });
    if (stopRequested) return;  // wins over a pending frame
    pixels.swap(handoffPixels);
    framePending = false;
    analysing = true;
    frame.pixels = pixels.data();
    frame.width = handoffWidth;
    frame.height = handoffHeight;
    frame.layout = handoffLayout;
    frame.hasCrop = handoffHasCrop;
    std::memcpy(frame.cropRegion, handoffCropRegion, sizeof frame.cropRegion);
    frame.cancel = &cancelAnalysis;
    frameNumber = handoffFrame;
    lock.unlock();

    try {
      if (!stage) stage = provider.makeStage();
      if (!stage) throw std::logic_error("no analysis stage");
      stage->analyse(frame, result, mask);
      // The upload reads exactly this many bytes.
      if (mask.size() != size_t(frame.width) * size_t(frame.height)) throw std::length_error("mask size");
      lock.lock();
      mask.swap(resultMask);
      resultWidth = frame.width;
      resultHeight = frame.height;
      latest = result;
      resultFrame = frameNumber;
      ++resultSerial;
      if (result.hasPerson && provider.placeCrop) provider.placeCrop(result, frameAspect, cropRegion);
      personRegionCount = stage->personRegions(personRegions);
      lock.unlock();
      stage->published();
    } catch (const AnalysisCancelled&) {
      if (lock.owns_lock()) lock.unlock();  // stopping: nothing to publish or report
    } catch (...) {
      if (lock.owns_lock()) lock.unlock();
      if (!g_skipLogged.exchange(true)) log("analysis frame skipped (exception)");
    }

    lock.lock();
    analysing = false;
  }
}

}  // namespace fx
