// The whole stage on photographs through the real networks, fed the bytes
// the worker receives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "tools/analysis/handoff_picture.h"
#include "models/models.h"
#include "nn/net.h"
#include "tests/support/require_picture.h"
#include "subject/analysis_stage.h"
#include "subject/net_pool.h"
#include "subject/person_segmentation.h"

namespace {


struct Frame {
  std::vector<uint8_t> bytes;
  fx::AnalysisFrame frame;
  Frame(const fx::Image& picture, int32_t height, const float* crop = nullptr) {
    fx::makeHandoff(picture, height, crop, bytes);
    frame.pixels = bytes.data();
    frame.width = 256;
    frame.height = height;
    frame.hasCrop = crop != nullptr;
    if (crop) std::copy(crop, crop + 4, frame.cropRegion);
  }
};

float aspect(const fx::Image& img) { return float(img.width) / float(img.height); }

bool inside(const float inner[4], const float outer[4]) {
  return inner[0] >= outer[0] && inner[1] >= outer[1] && inner[2] <= outer[2] && inner[3] <= outer[3];
}

TEST(AnalysisPhotos, AstronautPersonThenFaceInTheCropAroundTheHead) {
  REQUIRE_PICTURE(img, "astronaut.png");
  ASSERT_EQ(fx::analysisHeightFor(img), 256);
  auto stage = fx::makePersonAnalysis();
  fx::SubjectResult r;
  std::vector<uint8_t> mask;
  Frame first(img, 256);
  stage->analyse(first.frame, r, mask);
  stage->published();
  ASSERT_TRUE(r.hasPerson);
  EXPECT_FALSE(r.hasFace);  // no crop yet
  EXPECT_EQ(mask.size(), 256u * 256u);
  // The head lies in the upper part of the person box.
  EXPECT_GT(r.head[1], (r.personBox[1] + r.personBox[3]) / 2);
  EXPECT_LT(r.head[1], r.personBox[3]);

  float region[4];
  fx::nextCropRegion(r, aspect(img), region);
  Frame second(img, 256, region);
  stage->analyse(second.frame, r, mask);
  stage->published();
  ASSERT_TRUE(r.hasFace);
  EXPECT_TRUE(inside(r.faceBox, r.personBox))
      << r.faceBox[0] << " " << r.faceBox[1] << " " << r.faceBox[2] << " " << r.faceBox[3];
  // A face, not the whole crop: between a twentieth and a half of the frame high.
  EXPECT_GT(r.faceBox[3] - r.faceBox[1], 0.05f);
  EXPECT_LT(r.faceBox[3] - r.faceBox[1], 0.5f);

  // The crop now follows the face and finds it again.
  fx::nextCropRegion(r, aspect(img), region);
  Frame third(img, 256, region);
  const fx::SubjectResult before = r;
  stage->analyse(third.frame, r, mask);
  ASSERT_TRUE(r.hasFace);
  EXPECT_NEAR(r.faceBox[1], before.faceBox[1], 0.03);
  EXPECT_NEAR(r.faceBox[3], before.faceBox[3], 0.03);
}

// Scenes without people must give no person. Not every such scene does: the
// networks mark a cup of coffee or a cat as person, so those are not asked.
TEST(AnalysisPhotos, PersonOrNot) {
  struct Case {
    const char* photo;
    int32_t height;
    bool person;
  };
  const Case cases[] = {{"rocket.jpg", 144, false}, {"rocket.jpg", 256, false}, {"grass.png", 144, false},
                        {"grass.png", 256, false},  {"messi5.jpg", 144, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.photo) + " at height " + std::to_string(c.height));
    REQUIRE_PICTURE(img, c.photo);
    auto stage = fx::makePersonAnalysis();
    fx::SubjectResult r;
    std::vector<uint8_t> mask;
    const float region[4] = {0.35f, 0.55f, 0.3f, 0.3f};
    Frame f(img, c.height, region);
    stage->analyse(f.frame, r, mask);
    EXPECT_EQ(r.hasPerson, c.person);
    if (!c.person) {
      EXPECT_FALSE(r.hasFace);  // without a person the crop is not looked at
    }
    EXPECT_FALSE(r.hasAlpha);
  }
}

// The network's raw mask for a hand-off, through a Net of the test's own.
std::vector<float> rawMask(const Frame& f) {
  fx::Net net;
  net.load(f.frame.height == 144 ? fx::kPersonSeg144 : fx::kPersonSeg256);
  std::vector<uint8_t> bins(size_t(256 * f.frame.height));
  fx::segmentationInput(f.bytes.data(), 256, f.frame.height, net.input(), bins.data());
  net.run();
  return std::vector<float>(net.output(0), net.output(0) + 256 * f.frame.height);
}

std::vector<uint8_t> bytesOf(const std::vector<float>& m, int32_t h) {
  std::vector<uint8_t> b;
  fx::maskBytes(m.data(), 256, h, b);
  return b;
}

std::vector<float> smoothed(std::vector<float> now, const std::vector<float>& previous) {
  fx::smoothMask(now.data(), previous.data(), int32_t(now.size()));
  return now;
}

// Smoothing compares with the last published frame of the same size only. A
// frame analysed but never published (the worker skipped it) neither steers
// the smoothing nor leaves a mask of its size behind.
// The same picture moved sideways: another mask, but no cut.
fx::Image movedRight(const fx::Image& img, int dx) {
  fx::Image out = img;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) std::memcpy(out.pixel(x, y), img.pixel(std::max(0, x - dx), y), 4);
  return out;
}

TEST(AnalysisPhotos, SmoothingFollowsPublishedFramesOfTheSameSize) {
  REQUIRE_PICTURE(astronaut, "astronaut.png");
  // Two frames of one shot (a cut is never smoothed over, see full_body_test.cpp).
  const fx::Image messi = movedRight(astronaut, 24);
  const Frame square(astronaut, 256), wideMessi(messi, 144), wideAstronaut(astronaut, 144);
  const std::vector<float> rawMessi = rawMask(wideMessi), rawAstronaut = rawMask(wideAstronaut);

  auto stage = fx::makePersonAnalysis();
  fx::SubjectResult r;
  std::vector<uint8_t> mask;
  stage->analyse(square.frame, r, mask);
  stage->published();
  stage->analyse(wideMessi.frame, r, mask);  // new size: the raw output
  stage->published();
  EXPECT_EQ(mask, bytesOf(rawMessi, 144));

  stage->analyse(wideAstronaut.frame, r, mask);
  stage->published();
  const std::vector<float> expected = smoothed(rawAstronaut, rawMessi);
  EXPECT_EQ(mask, bytesOf(expected, 144));
  EXPECT_NE(mask, bytesOf(rawAstronaut, 144));

  stage->analyse(square.frame, r, mask);  // skipped: not published
  stage->analyse(wideMessi.frame, r, mask);
  EXPECT_EQ(mask, bytesOf(smoothed(rawMessi, expected), 144));
}

TEST(AnalysisPhotos, RefusesSizesTheNetworksDoNotTake) {
  auto stage = fx::makePersonAnalysis();
  std::vector<uint8_t> pixels(size_t(256 * 256 * 4), 0);
  fx::SubjectResult r;
  std::vector<uint8_t> mask;
  for (const auto& [w, h] : {std::pair{256, 200}, {128, 144}, {256, 0}, {512, 256}}) {
    fx::AnalysisFrame f;
    f.pixels = pixels.data();
    f.width = w;
    f.height = h;
    EXPECT_THROW(stage->analyse(f, r, mask), std::invalid_argument) << w << "x" << h;
  }
}

TEST(AnalysisPhotos, NothingAllocatedOnceEachSizeWasSeen) {
  REQUIRE_PICTURE(img, "astronaut.png");
  SCOPED_TRACE("astronaut");
  const float region[4] = {0.3f, 0.6f, 0.35f, 0.35f};
  const Frame square(img, 256, region), wide(img, 144, region);
  auto stage = fx::makePersonAnalysis();
  fx::SubjectResult r;
  std::vector<uint8_t> mask;
  for (const Frame* f : {&square, &wide}) {
    stage->analyse(f->frame, r, mask);
    stage->published();
  }
  ASSERT_TRUE(r.hasPerson);  // so the face stage runs too
  for (const Frame* f : {&square, &wide, &wide, &square}) {
    fxtest::CountAllocations count;
    stage->analyse(f->frame, r, mask);
    stage->published();
    EXPECT_EQ(count.calls(), 0u) << f->frame.height;
  }
}

}  // namespace

// Stopping a worker cancels its stage between network ops; the networks go
// back to the pool half run, and the next stage that takes them must still
// give exactly what a stage gives on the same frames.
TEST(AnalysisPhotos, ACancelledStagePublishesNothingAndLeavesItsNetworksAsGoodAsNew) {
  REQUIRE_PICTURE(img, "astronaut.png");
  Frame first(img, 256);
  auto run = [&](const std::atomic<bool>* cancel, fx::SubjectResult& r, std::vector<uint8_t>& mask) {
    auto stage = fx::makePersonAnalysis();
    first.frame.cancel = nullptr;
    stage->analyse(first.frame, r, mask);
    stage->published();
    float region[4];
    fx::nextCropRegion(r, aspect(img), region);
    Frame second(img, 256, region);
    second.frame.cancel = cancel;
    stage->analyse(second.frame, r, mask);
  };
  fx::SubjectResult want;
  std::vector<uint8_t> wantMask;
  run(nullptr, want, wantMask);
  ASSERT_TRUE(want.hasFace);

  std::atomic<bool> cancel{true};
  fx::SubjectResult r;
  std::vector<uint8_t> mask;
  EXPECT_THROW(run(&cancel, r, mask), fx::AnalysisCancelled);
  EXPECT_GE(fx::idleNetCount(), 1);
  cancel = false;
  run(&cancel, r, mask);
  EXPECT_EQ(mask, wantMask);
  EXPECT_EQ(r.hasPerson, want.hasPerson);
  EXPECT_EQ(r.hasFace, want.hasFace);
  EXPECT_EQ(r.hasAlpha, want.hasAlpha);
  auto same = [](const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; };
  EXPECT_TRUE(same(r.personBox, want.personBox, 4));
  EXPECT_TRUE(same(r.head, want.head, 3));
  EXPECT_TRUE(same(r.faceBox, want.faceBox, 4));
  EXPECT_TRUE(same(r.personLuma, want.personLuma, 3));
  EXPECT_TRUE(same(r.frameLuma, want.frameLuma, 3));
}

TEST(NetPool, KeepsOneIdleNetworkPerModelAndHandsItOutAgain) {
  fx::releaseIdleNets();
  std::unique_ptr<fx::Net> a = fx::takeNet(fx::kFaceDet128);
  ASSERT_TRUE(a->loaded());
  fx::Net* const kept = a.get();
  fx::giveBackNet(fx::kFaceDet128, std::move(a));
  EXPECT_EQ(fx::idleNetCount(), 1);
  std::unique_ptr<fx::Net> b = fx::takeNet(fx::kFaceDet128);
  EXPECT_EQ(b.get(), kept);
  std::unique_ptr<fx::Net> c = fx::takeNet(fx::kFaceDet128);  // none idle: a new one
  EXPECT_NE(c.get(), kept);
  EXPECT_TRUE(c->loaded());
  fx::giveBackNet(fx::kFaceDet128, std::move(b));
  fx::giveBackNet(fx::kFaceDet128, std::move(c));  // one is kept already: freed
  EXPECT_EQ(fx::idleNetCount(), 1);
  EXPECT_EQ(fx::takeNet(fx::kFaceDet128).get(), kept);  // the first given back was kept
  fx::releaseIdleNets();
  EXPECT_EQ(fx::idleNetCount(), 0);
}
