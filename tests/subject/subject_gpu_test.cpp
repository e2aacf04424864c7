// fx::Subject's render side in a real GL context: sizes, readback pacing,
// crops, take-over and smoothing, mask sources, "Whole Frame", Edge Soft,
// and no allocation per frame once warm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "subject/subject.h"
#include "tests/fx/gl_counters.h"
#include "tests/nn/alloc_count.h"
#include "tests/subject/subject_rig.h"

namespace fxtest {
namespace {

using fx::Subject;
using SubjectGpu = GLTest;

TEST(SubjectMaskSize, LongerSideCappedNarrowFramesKeepTheirHeight) {
  struct Row {
    int32_t w, h, mw, mh;
  } rows[] = {
      {1920, 1080, 1280, 720}, {1080, 1920, 720, 1280}, {1000, 800, 1000, 800}, {1, 300, 1, 300},
      {2, 4000, 1, 2000},      {640, 360, 640, 360},    {4000, 1, 1280, 1},
  };
  for (const Row& r : rows) {
    int32_t mw = 0, mh = 0;
    fx::subjectMaskSize(r.w, r.h, mw, mh);
    EXPECT_EQ(mw, r.mw) << r.w << "x" << r.h;
    EXPECT_EQ(mh, r.mh) << r.w << "x" << r.h;
  }
}

TEST_F(SubjectGpu, AnalysisAndMaskSizesFollowTheFrame) {
  struct Row {
    int32_t w, h, analysisH, mw, mh;
  } rows[] = {
      {1920, 1080, 144, 1280, 720}, {1080, 1920, 256, 720, 1280}, {1000, 800, 256, 1000, 800}, {1, 300, 256, 1, 300}};
  for (const Row& r : rows) {
    StageControl control;
    Rig rig(testProvider(control), r.w, r.h);
    ASSERT_TRUE(rig.framesUntil([&] { return control.framesSeen() >= 1; }));
    EXPECT_EQ(control.frames[0].width, 256) << r.w << "x" << r.h;
    EXPECT_EQ(control.frames[0].height, r.analysisH) << r.w << "x" << r.h;
    int mw = 0, mh = 0;
    readMask(rig.subject.maskTexture(), mw, mh);
    EXPECT_EQ(mw, r.mw) << r.w << "x" << r.h;
    EXPECT_EQ(mh, r.mh) << r.w << "x" << r.h;
  }
}

// "Full Body": the worker gets every view of the frame's layout (with the
// squares around people its last result asked for), each cut from its own
// part of the frame on the GPU, and produces a mask of the layout's grid;
// the refined mask keeps the frame's size rules. The input is
// a ramp (red across, green up), so each read-back pixel tells which frame
// point it shows.
TEST_F(SubjectGpu, FullBodyReadsEachViewFromItsPartOfTheFrame) {
  const int32_t sizes[][2] = {{640, 480}, {1920, 1080}, {1080, 1920}, {600, 600}};
  std::vector<uint8_t> ramp(256 * 256 * 4);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      uint8_t* p = &ramp[size_t(y * 256 + x) * 4];
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = 0;
      p[3] = 255;
    }
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    StageControl control;
    control.keepPixels = true;
    Rig rig(testProvider(control), size[0], size[1]);
    glBindTexture(GL_TEXTURE_2D, rig.input);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, ramp.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    rig.subject.setShot(fx::Shot::kFullBody);
    // The stage asks for two people to be read closer, one partly outside
    // the frame (its square is moved inside).
    const float people[2][4] = {{0.1f, 0.2f, 0.3f, 0.4f}, {0.8f, -0.1f, 0.2f, 0.3f}};
    {
      std::lock_guard<std::mutex> lock(control.m);
      control.personRegions = {{0.1f, 0.2f, 0.3f, 0.4f}, {0.8f, -0.1f, 0.2f, 0.3f}};
    }
    const fx::AnalysisLayout want = fx::analysisLayout(fx::Shot::kFullBody, size[0], size[1], people, 2);
    const fx::AnalysisLayout first = fx::analysisLayout(fx::Shot::kFullBody, size[0], size[1]);
    ASSERT_EQ(want.viewCount, first.viewCount + 2);
    ASSERT_TRUE(rig.framesUntil([&] {
      std::lock_guard<std::mutex> lock(control.m);
      return !control.frames.empty() && control.frames.back().layout.viewCount == want.viewCount;
    }));
    std::lock_guard<std::mutex> lock(control.m);
    EXPECT_EQ(control.frames[0].layout.viewCount, first.viewCount);  // before any result
    const SeenFrame& seen = control.frames.back();
    EXPECT_EQ(seen.width, want.gridWidth);
    EXPECT_EQ(seen.height, want.gridHeight);
    ASSERT_EQ(seen.layout.viewCount, want.viewCount);
    ASSERT_EQ(seen.pixels.size(), want.viewBytes());
    size_t offset = 0;
    for (int v = 0; v < want.viewCount; ++v) {
      const fx::AnalysisView& view = want.views[v];
      int wrong = 0;
      for (int32_t j = 0; j < view.height; ++j)
        for (int32_t i = 0; i < view.width; ++i) {
          // Row 0 is the bottom row.
          const float u = view.region[0] + (float(i) + 0.5f) / float(view.width) * view.region[2];
          const float vv = view.region[1] + (float(j) + 0.5f) / float(view.height) * view.region[3];
          const float r = 256.0f * u - 0.5f, g = 256.0f * vv - 0.5f;
          const uint8_t* p = &seen.pixels[offset + (size_t(j) * size_t(view.width) + size_t(i)) * 4];
          // Away from the frame's edges, where the ramp stops.
          if (r > 2.0f && r < 253.0f && std::fabs(float(p[0]) - r) > 2.0f) ++wrong;
          if (g > 2.0f && g < 253.0f && std::fabs(float(p[1]) - g) > 2.0f) ++wrong;
        }
      EXPECT_EQ(wrong, 0) << "view " << v;
      offset += size_t(view.width) * size_t(view.height) * 4;
    }
    int mw = 0, mh = 0, wantW = 0, wantH = 0;
    readMask(rig.subject.maskTexture(), mw, mh);
    fx::subjectMaskSize(size[0], size[1], wantW, wantH);
    EXPECT_EQ(mw, wantW);
    EXPECT_EQ(mh, wantH);
  }
}

// Readbacks while the GPU has not finished any (so the worker stays idle):
// at most one per 1/30 s, at once after the clock went backwards, none while
// all three buffers are in flight, none in "Input Alpha".
TEST_F(SubjectGpu, ReadbacksArePacedAndLimitedToThreeInFlight) {
  struct Row {
    const char* name;
    int32_t mode;
    std::vector<double> offsets;  // frame clock after the first frame
    std::vector<int> fences;      // readbacks started so far, after each frame
  } rows[] = {
      {"10 ms apart", Subject::kAIPerson, {0.0, 0.010}, {1, 1}},
      {"just under 1/30 s", Subject::kAuto, {0.0, 0.033}, {1, 1}},
      {"1/30 s later", Subject::kAIPerson, {0.0, 0.034}, {1, 2}},
      {"clock went backwards", Subject::kAIPerson, {0.0, -0.5, -0.49}, {1, 2, 2}},
      {"three in flight", Subject::kAIPerson, {0.0, 0.04, 0.08, 0.12, 0.16}, {1, 2, 3, 3, 3}},
      {"input alpha", Subject::kInputAlpha, {0.0, 0.04, 0.08}, {0, 0, 0}},
  };
  for (const Row& r : rows) {
    StageControl control;
    Rig rig(testProvider(control));
    SlowGPU slow;
    GLCounters count;
    const double start = rig.clock + 1.0;
    for (size_t i = 0; i < r.offsets.size(); ++i) {
      rig.frame(r.mode, start + r.offsets[i] - rig.clock);
      EXPECT_EQ(GLCounters::fenceSync, r.fences[i]) << r.name << ", frame " << i;
    }
    EXPECT_NE(rig.subject.maskTexture(), 0u) << r.name;  // the frame itself went on
  }
}

TEST_F(SubjectGpu, BusyWorkerGetsNoReadbacksUntilItPublishes) {
  StageControl control;
  control.block = true;
  Rig rig(testProvider(control));
  UnblockOnExit unblock{control};
  ASSERT_TRUE(rig.framesUntil([&] { return control.framesSeen() == 1; }));
  {
    GLCounters count;
    for (int i = 0; i < 4; ++i) rig.frame();
    EXPECT_EQ(GLCounters::fenceSync, 0);
    control.releaseOne();
    // Idle again once the worker has published and cleared its busy flag.
    ASSERT_TRUE(rig.framesUntil([&] { return GLCounters::fenceSync >= 1; }));
    EXPECT_EQ(GLCounters::fenceSync, 1);
  }
  control.releaseOne();  // lets a second frame through should one be pending
}

TEST_F(SubjectGpu, OfTwoFinishedReadbacksTheLowerSlotIsHandedOverAndBothSlotsAreFreed) {
  StageControl control;
  control.block = true;
  Rig rig(testProvider(control));
  UnblockOnExit unblock{control};
  const uint8_t red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255};
  {
    SlowGPU slow;
    fillTexture(rig.input, 64, 36, red);
    rig.frame();
    fillTexture(rig.input, 64, 36, green);
    rig.frame();
  }
  // Both finish: red goes to the worker, green is dropped; the worker stays
  // busy with red, so no readback starts meanwhile.
  ASSERT_GT(rig.framesUntilWorkerBusy(), 0);
  ASSERT_TRUE(control.waitUntil([&] { return control.frames.size() >= 1; }));  // the worker may wake late
  ASSERT_EQ(control.framesSeen(), 1);
  EXPECT_EQ(std::memcmp(control.frames[0].firstPixel, red, 4), 0);
  control.releaseOne();
  ASSERT_TRUE(control.waitUntil([&] { return control.framesPublished == 1; }));

  SlowGPU slow;
  GLCounters count;
  ASSERT_TRUE(rig.framesUntil([&] { return GLCounters::fenceSync >= 1; }));  // the worker is idle again
  for (int i = 0; i < 3; ++i) rig.frame();
  EXPECT_EQ(GLCounters::fenceSync, 3);  // all three slots were free again
  EXPECT_EQ(control.framesSeen(), 1);
}

// Bottom-left red, bottom-right green, top-left blue, top-right white.
GLuint quadrantTexture() {
  const int n = 64;
  const uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  std::vector<uint8_t> bytes(size_t(n) * n * 4);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      std::memcpy(&bytes[(size_t(y) * n + size_t(x)) * 4], colours[(y >= n / 2 ? 2 : 0) + (x >= n / 2 ? 1 : 0)], 4);
  GLuint tex = solidTexture(n, n, colours[0]);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, n, n, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

float g_aspectSeen = 0.0f;
void cropTopRight(const fx::SubjectResult&, float aspect, float* region) {
  g_aspectSeen = aspect;
  const float r[4] = {0.55f, 0.55f, 0.4f, 0.4f};
  std::memcpy(region, r, sizeof r);
}

TEST_F(SubjectGpu, FaceCropFollowsThePublishedPerson) {
  for (bool face : {true, false}) {
    StageControl control;
    fx::SubjectResult person;
    person.hasPerson = true;
    control.results = {person};
    Rig rig(testProvider(control, &cropTopRight));
    glDeleteTextures(1, &rig.input);
    rig.input = quadrantTexture();
    ASSERT_TRUE(rig.framesUntil([&] { return control.framesSeen() >= 3; }, Subject::kAIPerson, face));

    const SeenFrame& first = control.frames[0];
    EXPECT_FALSE(first.hasCrop);  // nobody published yet
    EXPECT_EQ(first.cropRegion[0], 0.35f);
    EXPECT_EQ(first.cropRegion[1], 0.55f);
    EXPECT_EQ(first.cropRegion[2], 0.3f);
    EXPECT_EQ(first.cropRegion[3], 0.3f);
    const uint8_t red[4] = {255, 0, 0, 255}, white[4] = {255, 255, 255, 255};
    EXPECT_EQ(std::memcmp(first.firstPixel, red, 4), 0);

    const SeenFrame& last = control.frames[2];
    EXPECT_EQ(last.hasCrop, face);
    EXPECT_EQ(last.width, 256);
    EXPECT_EQ(last.height, 144);
    EXPECT_EQ(last.cropRegion[0], 0.55f);
    EXPECT_EQ(std::memcmp(last.firstPixel, red, 4), 0);
    if (face) {
      EXPECT_EQ(std::memcmp(last.cropPixel, white, 4), 0)
          << int(last.cropPixel[0]) << "," << int(last.cropPixel[1]) << "," << int(last.cropPixel[2]);
    }
    EXPECT_EQ(g_aspectSeen, 256.0f / 144.0f);
  }
}

// Takes the stage's frames one at a time (control.block) so the test decides
// which result the next update takes over.
void publishNext(Rig& rig, StageControl& control, int frameIndex) {
  ASSERT_TRUE(rig.framesUntil([&] { return control.framesSeen() > frameIndex; }));
  control.releaseOne();
  ASSERT_TRUE(control.waitUntil([&] { return control.framesPublished > frameIndex; }));
}

fx::SubjectResult resultWith(float base, bool person, bool face, bool alpha) {
  fx::SubjectResult r;
  r.hasPerson = person;
  r.hasFace = face;
  r.hasAlpha = alpha;
  for (int i = 0; i < 4; ++i) r.personBox[i] = base + 0.1f * float(i);
  for (int i = 0; i < 4; ++i) r.faceBox[i] = face ? base + 0.05f * float(i + 1) : 0.0f;
  for (int i = 0; i < 3; ++i) r.head[i] = base + 0.02f * float(i);
  for (int i = 0; i < 3; ++i) r.personLuma[i] = base + 0.3f * float(i);
  for (int i = 0; i < 3; ++i) r.frameLuma[i] = base + 0.25f * float(i);
  return r;
}

TEST_F(SubjectGpu, FirstResultSnapsLaterOnesGlideAndReinitSnapsAgain) {
  const fx::SubjectResult a = resultWith(0.1f, true, false, false);
  const fx::SubjectResult b = resultWith(0.3f, false, true, true);
  const fx::SubjectResult c = resultWith(0.2f, true, false, false);
  StageControl control;
  control.block = true;
  control.results = {a, b, c};
  Rig rig(testProvider(control));
  UnblockOnExit unblock{control};

  publishNext(rig, control, 0);
  rig.frame();
  expectResult(rig.subject.published(), a);

  publishNext(rig, control, 1);  // the frames in here glide toward a: no change
  const double dt = 0.05;
  rig.frame(Subject::kAIPerson, dt);
  fx::SubjectResult want = a;
  want.hasPerson = b.hasPerson;
  want.hasFace = b.hasFace;
  want.hasAlpha = b.hasAlpha;
  const float k = static_cast<float>(1.0 - std::exp(-14.0 * dt));
  const float k2 = static_cast<float>(1.0 - std::exp(-3.0 * dt));
  for (int i = 0; i < 4; ++i) want.personBox[i] = a.personBox[i] + (b.personBox[i] - a.personBox[i]) * k;
  for (int i = 0; i < 3; ++i) want.head[i] = a.head[i] + (b.head[i] - a.head[i]) * k;
  for (int i = 0; i < 4; ++i) want.faceBox[i] = b.faceBox[i];  // a face appearing snaps as a whole
  for (int i = 0; i < 3; ++i) want.personLuma[i] = a.personLuma[i] + (b.personLuma[i] - a.personLuma[i]) * k2;
  for (int i = 0; i < 3; ++i) want.frameLuma[i] = a.frameLuma[i] + (b.frameLuma[i] - a.frameLuma[i]) * k2;
  expectResult(rig.subject.published(), want);

  rig.subject.deinitGL();
  ASSERT_TRUE(rig.subject.initGL());
  publishNext(rig, control, 2);
  rig.frame();
  expectResult(rig.subject.published(), c);
  EXPECT_EQ(control.stagesMade, 2);  // deinitGL stopped the first worker
}

TEST_F(SubjectGpu, WholeFrameReleasesTheMaskAndClearsHasPerson) {
  StageControl control;
  control.results = {resultWith(0.1f, true, false, false)};
  control.maskValue = 255;
  Rig rig(testProvider(control));
  ASSERT_TRUE(rig.framesUntil([&] { return rig.subject.published().hasPerson; }));
  ASSERT_NE(rig.subject.maskTexture(), 0u);
  const fx::SubjectResult before = rig.subject.published();

  const int seen = control.framesSeen();
  GLCounters count;
  for (int i = 0; i < 3; ++i) rig.frame(Subject::kWholeFrame);
  EXPECT_EQ(rig.subject.maskTexture(), 0u);
  fx::SubjectResult want = before;
  want.hasPerson = false;
  expectResult(rig.subject.published(), want);
  EXPECT_EQ(GLCounters::fenceSync, 0);
  EXPECT_EQ(GLCounters::deleteFramebuffers, 1);
  EXPECT_EQ(control.framesSeen(), seen);

  rig.frame(Subject::kAIPerson);
  EXPECT_NE(rig.subject.maskTexture(), 0u);
}

TEST_F(SubjectGpu, WholeFrameStartsNoWorker) {
  StageControl control;
  int starts = 0;
  Rig rig(testProvider(control), 256, 144, [&](std::function<void()> body) {
    ++starts;
    return std::thread(std::move(body));
  });
  for (int i = 0; i < 3; ++i) rig.frame(Subject::kWholeFrame);
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(rig.subject.maskTexture(), 0u);
  rig.frame(Subject::kAuto);
  EXPECT_EQ(starts, 1);
}

// Left half opaque white, right half fully transparent (premultiplied).
GLuint halfAlphaTexture() {
  const int w = 64, h = 36;
  std::vector<uint8_t> bytes(size_t(w) * h * 4, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w / 2; ++x) std::memset(&bytes[(size_t(y) * w + size_t(x)) * 4], 255, 4);
  const uint8_t clear[4] = {0, 0, 0, 0};
  GLuint tex = solidTexture(w, h, clear);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

TEST_F(SubjectGpu, MaskSourceFollowsModeAndResult) {
  enum Expect { kZero, kAlpha, kNet };
  struct Row {
    const char* name;
    int32_t mode;
    bool withResult, resultHasAlpha;
    Expect expect;
  } rows[] = {
      {"input alpha", Subject::kInputAlpha, false, false, kAlpha},
      {"AI person, nothing yet", Subject::kAIPerson, false, false, kZero},
      {"auto, nothing yet", Subject::kAuto, false, false, kZero},
      {"auto, frame has alpha", Subject::kAuto, true, true, kAlpha},
      {"auto, frame opaque", Subject::kAuto, true, false, kNet},
      {"AI person, frame has alpha", Subject::kAIPerson, true, true, kNet},
  };
  for (const Row& r : rows) {
    StageControl control;
    fx::SubjectResult result = resultWith(0.1f, true, false, r.resultHasAlpha);
    control.results = {result};
    control.maskValue = 255;
    Rig rig(testProvider(control));
    glDeleteTextures(1, &rig.input);
    rig.input = halfAlphaTexture();
    if (r.withResult) {
      ASSERT_TRUE(rig.framesUntil(
          [&] {
            std::lock_guard<std::mutex> lock(control.m);
            return control.framesPublished >= 1;
          },
          r.mode));
    }
    rig.frame(r.mode);
    int w = 0, h = 0;
    const std::vector<uint8_t> mask = readMask(rig.subject.maskTexture(), w, h);
    ASSERT_EQ(w, 256) << r.name;
    ASSERT_EQ(h, 144) << r.name;
    const uint8_t left = mask[size_t(h / 2) * size_t(w) + 20], right = mask[size_t(h / 2) * size_t(w) + 235];
    const uint8_t wantLeft = r.expect == kZero ? 0 : 255;
    const uint8_t wantRight = r.expect == kNet ? 255 : 0;
    EXPECT_EQ(left, wantLeft) << r.name;
    EXPECT_EQ(right, wantRight) << r.name;
  }
}

// A network mask rising linearly from 0 at the left to 1 at the right, on a
// flat picture: the refined mask's transition spans 2 x (0.03 + 0.45 x soft)
// of the width.
TEST_F(SubjectGpu, EdgeSoftSetsTheTransitionWidth) {
  struct Row {
    float soft;
    int minColumns, maxColumns;
  } rows[] = {{0.0f, 12, 17}, {1.0f, 228, 238}, {0.5f, 122, 132}};
  for (const Row& r : rows) {
    StageControl control;
    control.maskAt = [](int x, int, int, int) { return uint8_t(x); };
    Rig rig(testProvider(control));
    ASSERT_TRUE(rig.framesUntil([&] {
      std::lock_guard<std::mutex> lock(control.m);
      return control.framesPublished >= 1;
    }));
    rig.frame(Subject::kAIPerson, 0.04, false, r.soft);
    int w = 0, h = 0;
    const std::vector<uint8_t> mask = readMask(rig.subject.maskTexture(), w, h);
    ASSERT_EQ(w, 256);
    const uint8_t* row = &mask[size_t(h / 2) * size_t(w)];
    int partial = 0;
    for (int x = 0; x < w; ++x) {
      if (row[x] > 0 && row[x] < 255) ++partial;
      if (x > 0) {
        EXPECT_GE(row[x], row[x - 1]) << "soft " << r.soft << ", column " << x;
      }
    }
    EXPECT_GE(partial, r.minColumns) << "soft " << r.soft;
    EXPECT_LE(partial, r.maxColumns) << "soft " << r.soft;
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[w - 1], 255);
  }
}

TEST_F(SubjectGpu, NoAllocationPerFrameOnceWarm) {
  StageControl control;
  control.results = {resultWith(0.1f, true, true, false)};
  control.maskValue = 200;
  Rig rig(testProvider(control, &cropTopRight));
  const auto published = [&] {
    std::lock_guard<std::mutex> lock(control.m);
    return control.framesPublished;
  };
  ASSERT_TRUE(rig.framesUntil([&] { return published() >= 6; }, Subject::kAIPerson, true));
  {
    std::lock_guard<std::mutex> lock(control.m);
    control.countWorkerAllocations = true;
  }
  const int start = published();
  size_t renderAllocations = 0;
  GLCounters gl;  // no render target made again either
  for (int i = 0; i < 2000 && published() < start + 6; ++i) {
    CountAllocations count;
    rig.frame(Subject::kAIPerson, 0.04, true);
    renderAllocations += count.calls();
  }
  EXPECT_GE(published(), start + 6);
  EXPECT_EQ(renderAllocations, 0u);
  EXPECT_EQ(GLCounters::genFramebuffers, 0);
  std::lock_guard<std::mutex> lock(control.m);
  EXPECT_EQ(control.workerAllocations, 0u);
  EXPECT_TRUE(control.frames.back().hasCrop);  // the crop path ran too
}

}  // namespace
}  // namespace fxtest
