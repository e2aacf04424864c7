// The analyser's render-thread side: downscale and asynchronous readback of
// the frame, take-over of the worker's results, and the full-resolution mask.
// The render thread never waits here: fences are polled with a zero timeout
// and the analyser mutex is held only for flag tests, copies and the upload.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "fx/gl_state.h"
#include "fx/shaders.h"
#include "subject/published_result.h"
#include "subject/subject.h"
#include "subject/subject_shaders.h"

namespace fx {

namespace {

constexpr int32_t kAnalysisWidth = 256;
constexpr int32_t kCropSize = 128;
constexpr int32_t kMaskMaxSide = 1280;
constexpr double kReadbackInterval = 1.0 / 30.0;

// The downscale runs once for the analysis image and once for the face crop,
// each with its own region of the frame and texel step.
struct DownUniforms {
  float max[2];   // uMax
  float roi[4];   // uRoi: x, y, width, height in frame UV
  float step[2];  // uStep
};

const UniformField kDownFields[] = {
    {"uMax", nullptr, 2, 1, offsetof(DownUniforms, max)},
    {"uRoi", nullptr, 4, 1, offsetof(DownUniforms, roi)},
    {"uStep", nullptr, 2, 1, offsetof(DownUniforms, step)},
};

struct AlphaUniforms {
  float max[2];  // uMax
};

const UniformField kAlphaFields[] = {
    {"uMax", nullptr, 2, 1, offsetof(AlphaUniforms, max)},
};

struct RefineUniforms {
  float max[2];       // uMax
  float maskSize[2];  // uMaskSize: the network mask's texels
  float soft;         // uSoft
};

const UniformField kRefineFields[] = {
    {"uMax", nullptr, 2, 1, offsetof(RefineUniforms, max)},
    {"uMaskSize", nullptr, 2, 1, offsetof(RefineUniforms, maskSize)},
    {"uSoft", nullptr, 1, 1, offsetof(RefineUniforms, soft)},
};

// The refinement's other passes read their uniforms from the same block.
const UniformField kGuideFields[] = {
    {"uMax", nullptr, 2, 1, offsetof(RefineUniforms, max)},
    {"uMaskSize", nullptr, 2, 1, offsetof(RefineUniforms, maskSize)},
};
const UniformField kRangeFields[] = {
    {"uMaskSize", nullptr, 2, 1, offsetof(RefineUniforms, maskSize)},
};
const UniformField kSettledFields[] = {
    {"uMaskSize", nullptr, 2, 1, offsetof(RefineUniforms, maskSize)},
    {"uSoft", nullptr, 1, 1, offsetof(RefineUniforms, soft)},
};

// Texture slots of the passes: the guide pass reads the network mask on
// unit 0 and the frame on unit 1, the refine pass the guide on unit 0 and the
// frame on unit 1; the range and settled passes read one texture each, the
// others only the frame.
constexpr int kInputSlot = 0;
constexpr int kGuideMaskSlot = 0;
constexpr int kGuideInputSlot = 1;
constexpr int kRefineGuideSlot = 0;
constexpr int kRefineInputSlot = 1;
constexpr int kRangeMaskSlot = 0;
constexpr int kSettledRangeSlot = 0;

template <size_t N>
UniformBlock blockOf(const UniformField (&fields)[N]) {
  return UniformBlock{fields, int(N)};
}

}  // namespace

void subjectMaskSize(int32_t w, int32_t h, int32_t& mw, int32_t& mh) {
  if (h > w) mw = std::min(w, int32_t(int64_t(w) * kMaskMaxSide / std::max(h, 1)));
  else mw = std::min(w, kMaskMaxSide);
  if (mw <= 1) {
    mw = 1;
    mh = std::max(1, h / std::max(w, 1));
  } else {
    mh = std::max(1, int32_t(int64_t(h) * mw / std::max(w, 1)));
  }
}

bool Subject::initGL() {
  glInitialised = false;
  if (vao == 0) glGenVertexArrays(1, &vao);
  if (vao == 0) return false;
  if (!downProgram.build(kFullscreenVertex, passFragmentSource(kSubjectDownBody).c_str(), "subject-down") ||
      !refineProgram.build(kFullscreenVertex, passFragmentSource(kSubjectRefineBody).c_str(), "subject-refine") ||
      !alphaProgram.build(kFullscreenVertex, passFragmentSource(kSubjectAlphaBody).c_str(), "subject-alpha") ||
      !guideProgram.build(kFullscreenVertex, passFragmentSource(kSubjectGuideBody).c_str(), "subject-guide") ||
      !rangeProgram.build(kFullscreenVertex, passFragmentSource(kSubjectRefineRangeBody).c_str(),
                          "subject-range") ||
      !settledProgram.build(kFullscreenVertex, passFragmentSource(kSubjectSettledBody).c_str(), "subject-settled"))
    return false;
  PassDesc down;
  down.program = &downProgram;
  down.vertexArray = vao;
  down.textures[kInputSlot] = PassTexture{"uIn", 0};
  down.uniforms[0] = blockOf(kDownFields);
  PassDesc alpha;
  alpha.program = &alphaProgram;
  alpha.vertexArray = vao;
  alpha.textures[kInputSlot] = PassTexture{"uIn", 0};
  alpha.uniforms[0] = blockOf(kAlphaFields);
  PassDesc refine;
  refine.program = &refineProgram;
  refine.vertexArray = vao;
  refine.textures[kRefineGuideSlot] = PassTexture{"uGuide", 0};
  refine.textures[kRefineInputSlot] = PassTexture{"uIn", 1};
  refine.uniforms[0] = blockOf(kRefineFields);
  PassDesc guide;
  guide.program = &guideProgram;
  guide.vertexArray = vao;
  guide.textures[kGuideMaskSlot] = PassTexture{"uMask", 0};
  guide.textures[kGuideInputSlot] = PassTexture{"uIn", 1};
  guide.uniforms[0] = blockOf(kGuideFields);
  PassDesc range;
  range.program = &rangeProgram;
  range.vertexArray = vao;
  range.textures[kRangeMaskSlot] = PassTexture{"uMask", 0};
  range.uniforms[0] = blockOf(kRangeFields);
  PassDesc settled;
  settled.program = &settledProgram;
  settled.vertexArray = vao;
  settled.textures[kSettledRangeSlot] = PassTexture{"uRange", 0};
  settled.uniforms[0] = blockOf(kSettledFields);
  if (!downPass.build(down) || !alphaPass.build(alpha) || !refinePass.build(refine) || !guidePass.build(guide) ||
      !rangePass.build(range) || !settledPass.build(settled))
    return false;
  if (!ring.initGL(vao)) return false;
  const uint8_t white = 255;
  if (!fullMaskTexture.create(1, 1, GL_R8, true, false, &white)) return false;
  if (!netMaskTexture.create(kAnalysisWidth, 144, GL_R8, true, false)) return false;
  // Storage comes with each slot's first readback, sized for the analysis
  // image it takes: an instance that never analyses costs no memory, and
  // making storage is dear on some drivers (every page zeroed).
  if (readbackSlots[0].buffer == 0) {
    GLuint names[kSlots] = {};
    glGenBuffers(kSlots, names);
    for (int s = 0; s < kSlots; ++s) {
      readbackSlots[s] = ReadbackSlot{};
      readbackSlots[s].buffer = names[s];
    }
  }
  for (ReadbackSlot& slot : readbackSlots) {
    if (slot.fence != nullptr) glDeleteSync(slot.fence);
    slot.fence = nullptr;
  }
  glInitialised = true;
  lastReadbackTime = -1.0;
  return true;
}

void Subject::deinitGL() {
  stop();
  for (ReadbackSlot& slot : readbackSlots) {
    if (slot.fence != nullptr) glDeleteSync(slot.fence);
    slot.fence = nullptr;
  }
  if (readbackSlots[0].buffer != 0) {
    GLuint names[kSlots];
    for (int s = 0; s < kSlots; ++s) names[s] = readbackSlots[s].buffer;
    glDeleteBuffers(kSlots, names);
  }
  for (ReadbackSlot& slot : readbackSlots) slot = ReadbackSlot{};
  ring.deinitGL();
  heldPicture_ = 0;
  heldPictureLate_ = false;
  analysisTarget.release();
  for (RenderTarget& t : viewTargets) t.release();
  cropTarget.release();
  releaseMask();
  guideTarget.release();
  rangeTarget.release();
  netMaskTexture.release();
  fullMaskTexture.release();
  downProgram.release();
  refineProgram.release();
  alphaProgram.release();
  guideProgram.release();
  rangeProgram.release();
  settledProgram.release();
  if (vao != 0) glDeleteVertexArrays(1, &vao);
  vao = 0;
  glInitialised = false;
  hasResult = false;
}

void Subject::update(uint32_t inputTexture, float maxU, float maxV, int32_t width, int32_t height, int32_t mode,
                     float edgeSoft, bool wantFace, bool holdPicture, double clock, double deltaTime,
                     uint32_t hostFramebuffer) {
  heldPicture_ = 0;
  heldPictureLate_ = false;
  if (!glInitialised) return;
  ++frameSerial;
  // Frames held before a spell of live pictures are not shown when holding
  // starts again: only frames read back while holding count.
  if (!holdPicture || mode == kWholeFrame || mode == kInputAlpha) ring.forget();
  int32_t maskWidth = 1, maskHeight = 1;
  subjectMaskSize(width, height, maskWidth, maskHeight);

  if (mode == kWholeFrame) {
    releaseMask();
    published_.hasPerson = false;
    glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    return;
  }

  if (!worker.joinable()) startWorker();

  collectReadbacks();

  bool idle = false;
  float people[kMaxPersonViews][4];
  int peopleCount = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    idle = !framePending && !analysing;
    frameAspect = float(width) / float(std::max(height, 1));
    peopleCount = std::clamp(personRegionCount, 0, kMaxPersonViews);
    std::memcpy(people, personRegions, sizeof people);
  }
  const AnalysisLayout layout = analysisLayout(shot_, width, height, people, peopleCount);
  analysisWidth = layout.views[0].width;
  analysisHeight = layout.views[0].height;

  const bool crop = wantFace && hasResult && published_.hasPerson;
  ReadbackSlot* freeSlot = nullptr;
  for (ReadbackSlot& slot : readbackSlots) {
    if (slot.fence == nullptr) {
      freeSlot = &slot;
      break;
    }
  }
  // A clock that went backwards (a host restarting its clock) must not stall
  // the analysis, so it allows a readback at once.
  const bool tooSoon =
      lastReadbackTime >= 0.0 && lastReadbackTime <= clock && clock - lastReadbackTime < kReadbackInterval;
  if (freeSlot != nullptr && mode != kInputAlpha && idle && !tooSoon) {
    startReadback(*freeSlot, layout, inputTexture, maxU, maxV, crop, holdPicture, width, height, clock,
                  hostFramebuffer);
  } else if (crop) {
    cropTarget.ensure(kCropSize, kCropSize, GL_RGBA8, true, false);  // stays allocated between readbacks
  }

  takeOverResult();
  if (hasResult) smoothToward(published_, target, deltaTime);

  MaskSource source = MaskSource::kRefine;
  if (mode == kInputAlpha || (mode == kAuto && published_.hasAlpha)) source = MaskSource::kAlpha;
  if (source == MaskSource::kRefine && !hasResult) source = MaskSource::kClear;
  choosePicture(holdPicture, source);

  if (heldPicture_ != 0) {
    // The mask's edges follow the picture they are shown over.
    maskPass(source, heldPicture_, 1.0f, 1.0f, maskWidth, maskHeight, edgeSoft, hostFramebuffer);
  } else {
    maskPass(source, inputTexture, maxU, maxV, maskWidth, maskHeight, edgeSoft, hostFramebuffer);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
}

void Subject::startReadback(ReadbackSlot& slot, const AnalysisLayout& layout, uint32_t inputTexture, float maxU,
                            float maxV, bool crop, bool hold, int32_t width, int32_t height, double clock,
                            uint32_t hostFramebuffer) {
  if (crop && !cropTarget.ensure(kCropSize, kCropSize, GL_RGBA8, true, false)) return;
  if (!analysisTarget.ensure(analysisWidth, analysisHeight, GL_RGBA8, true, false)) return;
  for (int v = 1; v < layout.viewCount; ++v) {
    if (!viewTargets[v - 1].ensure(layout.views[v].width, layout.views[v].height, GL_RGBA8, true, false)) return;
  }
  lastReadbackTime = clock;
  // The picture a result of this readback will be shown over.
  if (hold) ring.push(frameSerial, inputTexture, maxU, maxV, width, height, hostFramebuffer);

  PassBindings b;
  b.target = &analysisTarget;
  b.framebuffer = hostFramebuffer;
  b.width = analysisWidth;
  b.height = analysisHeight;
  b.textures[kInputSlot] = inputTexture;
  DownUniforms uniforms = {{maxU, maxV},
                           {0.0f, 0.0f, 1.0f, 1.0f},
                           {1.0f / float(analysisWidth), 1.0f / float(analysisHeight)}};
  b.uniforms[0] = &uniforms;
  downPass.run(b);
  // Further views: each its part of the frame at its own size.
  for (int v = 1; v < layout.viewCount; ++v) {
    const AnalysisView& view = layout.views[v];
    b.target = &viewTargets[v - 1];
    b.width = view.width;
    b.height = view.height;
    std::memcpy(uniforms.roi, view.region, sizeof uniforms.roi);
    uniforms.step[0] = view.region[2] / float(view.width);
    uniforms.step[1] = view.region[3] / float(view.height);
    downPass.run(b);
  }

  float region[4];
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::memcpy(region, cropRegion, sizeof region);
  }
  if (crop) {
    b.target = &cropTarget;
    b.width = kCropSize;
    b.height = kCropSize;
    std::memcpy(uniforms.roi, region, sizeof region);
    uniforms.step[0] = region[2] / float(kCropSize);
    uniforms.step[1] = region[3] / float(kCropSize);
    downPass.run(b);
  }

  glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
  // Room for this size with a crop, so a slot grows at most once per
  // analysis size (two sizes) and never shrinks.
  const GLsizeiptr needed = GLsizeiptr(layout.viewBytes()) + GLsizeiptr(kCropSize) * kCropSize * 4;
  if (slot.capacity < needed) {
    glBufferData(GL_PIXEL_PACK_BUFFER, needed, nullptr, GL_STREAM_READ);
    slot.capacity = needed;
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, analysisTarget.framebuffer);
  glReadPixels(0, 0, analysisWidth, analysisHeight, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  auto offset = static_cast<uintptr_t>(analysisWidth) * static_cast<uintptr_t>(analysisHeight) * 4u;
  for (int v = 1; v < layout.viewCount; ++v) {
    const AnalysisView& view = layout.views[v];
    glBindFramebuffer(GL_READ_FRAMEBUFFER, viewTargets[v - 1].framebuffer);
    glReadPixels(0, 0, view.width, view.height, GL_RGBA, GL_UNSIGNED_BYTE, reinterpret_cast<void*>(offset));
    offset += static_cast<uintptr_t>(view.width) * static_cast<uintptr_t>(view.height) * 4u;
  }
  if (crop) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, cropTarget.framebuffer);
    glReadPixels(0, 0, kCropSize, kCropSize, GL_RGBA, GL_UNSIGNED_BYTE, reinterpret_cast<void*>(offset));
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

  slot.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  slot.width = layout.gridWidth;
  slot.height = layout.gridHeight;
  slot.layout = layout;
  slot.crop = crop;
  std::memcpy(slot.cropRegion, region, sizeof region);
  slot.frame = frameSerial;
}

void Subject::takeOverResult() {
  SubjectResult fresh;
  {
    // The upload runs under the mutex so the worker cannot swap resultMask
    // out while GL reads from it.
    std::lock_guard<std::mutex> lock(mutex);
    if (resultSerial == consumedSerial || resultMask.empty()) return;
    consumedSerial = resultSerial;
    if (netMaskTexture.width != resultWidth || netMaskTexture.height != resultHeight)
      netMaskTexture.create(resultWidth, resultHeight, GL_R8, true, false);
    glBindTexture(GL_TEXTURE_2D, netMaskTexture.name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, resultWidth, resultHeight, GL_RED, GL_UNSIGNED_BYTE, resultMask.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    fresh = latest;
    maskFrame = resultFrame;
  }
  acceptResult(published_, fresh, !hasResult);
  target = fresh;
  hasResult = true;
}

void Subject::choosePicture(bool hold, MaskSource source) {
  // Only the network's mask lags the picture; the input's own alpha and the
  // empty mask belong to the live frame.
  if (!hold || source != MaskSource::kRefine) return;
  heldPicture_ = ring.find(maskFrame);
  if (heldPicture_ == 0) {
    heldPicture_ = ring.oldest();
    heldPictureLate_ = true;
  }
}

void Subject::maskPass(MaskSource source, uint32_t inputTexture, float maxU, float maxV, int32_t maskWidth,
                       int32_t maskHeight, float edgeSoft, uint32_t hostFramebuffer) {
  const bool remade =
      !maskTarget.usable() || maskTarget.texture.width != maskWidth || maskTarget.texture.height != maskHeight;
  if (!maskTarget.ensure(maskWidth, maskHeight, GL_R8, true, false)) {
    maskHasDepth = false;
    return;
  }
  if (remade) {
    maskHasDepth = attachMaskDepth(maskWidth, maskHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
  }
  PassBindings b;
  b.target = &maskTarget;
  b.framebuffer = hostFramebuffer;
  b.width = maskWidth;
  b.height = maskHeight;
  switch (source) {
    case MaskSource::kAlpha: {
      const AlphaUniforms uniforms = {{maxU, maxV}};
      b.textures[kInputSlot] = inputTexture;
      b.uniforms[0] = &uniforms;
      alphaPass.run(b);
      break;
    }
    case MaskSource::kRefine:
      refineMask(inputTexture, maxU, maxV, maskWidth, maskHeight, edgeSoft, hostFramebuffer);
      break;
    case MaskSource::kClear:
      maskTarget.bind(hostFramebuffer);
      glViewport(0, 0, maskWidth, maskHeight);
      glDisable(GL_BLEND);
      glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
      // The passes leave units 1 and 0 empty and unit 0 active; so does the
      // clear, whatever unit the host left active.
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, 0);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, 0);
      break;
  }
  glUseProgram(0);
}

// Most of a mask lies wholly inside or outside the person, where the
// bilateral weighting cannot change the outcome: the settled pass writes
// those pixels and leaves depth 1 only where the edge is, and the refine pass
// runs behind the depth test there. Without a depth buffer the refine pass
// covers the whole mask. The depth state is put back as hosts hand it over
// (test off, function GL_LESS, writes on).
void Subject::refineMask(uint32_t inputTexture, float maxU, float maxV, int32_t maskWidth, int32_t maskHeight,
                         float edgeSoft, uint32_t hostFramebuffer) {
  const int32_t cellsW = netMaskTexture.width, cellsH = netMaskTexture.height;
  if (!guideTarget.ensure(cellsW + 2, cellsH + 2, GL_RGBA8, false, false) ||
      !rangeTarget.ensure(cellsW + 1, cellsH + 1, GL_RG8, false, false))
    return;
  const RefineUniforms uniforms = {{maxU, maxV}, {float(cellsW), float(cellsH)}, edgeSoft};
  PassBindings b;
  b.framebuffer = hostFramebuffer;
  b.uniforms[0] = &uniforms;

  b.target = &guideTarget;
  b.width = cellsW + 2;
  b.height = cellsH + 2;
  b.textures[kGuideMaskSlot] = netMaskTexture.name;
  b.textures[kGuideInputSlot] = inputTexture;
  guidePass.run(b);

  b.target = &rangeTarget;
  b.width = cellsW + 1;
  b.height = cellsH + 1;
  b.textures[kRangeMaskSlot] = netMaskTexture.name;
  b.textures[kGuideInputSlot] = 0;
  rangePass.run(b);

  b.target = &maskTarget;
  b.width = maskWidth;
  b.height = maskHeight;
  if (maskHasDepth) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    b.textures[kSettledRangeSlot] = rangeTarget.texture.name;
    settledPass.run(b);
    glDepthFunc(GL_LESS);  // the refine pass's depth, 0.5, passes only over depth 1
    glDepthMask(GL_FALSE);
  }
  b.textures[kRefineGuideSlot] = guideTarget.texture.name;
  b.textures[kRefineInputSlot] = inputTexture;
  refinePass.run(b);
  if (maskHasDepth) {
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
  }
}

bool Subject::attachMaskDepth(int32_t maskWidth, int32_t maskHeight) {
  if (maskDepth == 0) glGenRenderbuffers(1, &maskDepth);
  if (maskDepth == 0) return false;
  if (maskDepthWidth != maskWidth || maskDepthHeight != maskHeight) {
    glBindRenderbuffer(GL_RENDERBUFFER, maskDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, maskWidth, maskHeight);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    maskDepthWidth = maskWidth;
    maskDepthHeight = maskHeight;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, maskTarget.framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, maskDepth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
  // The mask works without: the refine pass then covers every pixel.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  maskDepthWidth = maskDepthHeight = 0;
  return false;
}

void Subject::releaseMask() {
  maskTarget.release();
  if (maskDepth != 0) glDeleteRenderbuffers(1, &maskDepth);
  maskDepth = 0;
  maskDepthWidth = maskDepthHeight = 0;
  maskHasDepth = false;
}

}  // namespace fx
