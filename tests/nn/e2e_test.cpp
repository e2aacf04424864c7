// The carried networks on real photographs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <fstream>
#include <string>
#include <vector>

#include "media/image_io.h"
#include "models/models.h"
#include "nn/net.h"
#include "tests/support/require_picture.h"
#include "tools/fxmodel/prepare.h"

namespace {


// Loads the model into a fresh Net, resamples the picture to the input tensor's width and height,
// fills the input at Unit scale and runs. It then copies out.h × out.w values from output 0, which
// is one value per mask pixel, sized by the shape of model.outputId.
std::vector<float> segment(const fx::Image& img, const fx::ModelDesc& model) {
  fx::Net net;
  net.load(model);
  const fx::TensorDesc in = net.shape(model.inputId);
  fxm::fillInput(fxm::resample(img, in.w, in.h), fxm::InputScale::Unit, net.input());
  net.run();
  const fx::TensorDesc out = net.shape(model.outputId);
  return std::vector<float>(net.output(0), net.output(0) + out.h * out.w);
}

// Fraction of mask values at 0.5 or above inside a box given in 0..1
// picture coordinates (y downward).
double covered(const std::vector<float>& m, int w, int h, double x0, double y0, double x1, double y1) {
  // Box edges are truncated to whole pixels: with w = 256, x0 = 0.34 gives column 87 and x1 = 0.56
  // gives 143, so 56 columns are counted. n counts every cell visited, and an empty box returns
  // 0.0 instead of dividing by zero.
  int n = 0, on = 0;
  for (int y = static_cast<int>(y0 * h); y < static_cast<int>(y1 * h); ++y)
    for (int x = static_cast<int>(x0 * w); x < static_cast<int>(x1 * w); ++x, ++n) on += m[static_cast<size_t>(y * w + x)] >= 0.5f;
  return n ? static_cast<double>(on) / n : 0.0;
}

TEST(EndToEnd, AstronautMaskCoversThePerson) {
  REQUIRE_PICTURE(img, "astronaut.png");
  for (const fx::ModelDesc* model : {&fx::kPersonSeg256, &fx::kPersonSeg144}) {
    // Both masks are 256 wide, and the smaller model's is 144 tall. w and h must match the output
    // shape because covered indexes y * w + x.
    const int w = 256, h = model == &fx::kPersonSeg256 ? 256 : 144;
    const std::vector<float> m = segment(img, *model);
    // Labels any failure with the height, so the two models can be told apart.
    SCOPED_TRACE(h);
    EXPECT_GT(covered(m, w, h, 0.34, 0.06, 0.56, 0.22), 0.95);  // head
    EXPECT_GT(covered(m, w, h, 0.25, 0.45, 0.70, 0.75), 0.95);  // torso
    EXPECT_LT(covered(m, w, h, 0.00, 0.00, 0.20, 0.35), 0.05);  // background left of the head
    EXPECT_LT(covered(m, w, h, 0.75, 0.00, 1.00, 0.40), 0.05);  // background right of the head
    // The whole picture as one box: the person should take up between 35% and 70% of the mask.
    const double all = covered(m, w, h, 0, 0, 1, 1);
    EXPECT_GT(all, 0.35);
    EXPECT_LT(all, 0.70);
  }
}

TEST(EndToEnd, SceneWithoutPersonGivesAlmostNoMask) {
  REQUIRE_PICTURE(img, "rocket.jpg");  // also exercises the JPEG reader
  // With no person in the picture, fewer than 1% of all mask values on either model may reach 0.5.
  EXPECT_LT(covered(segment(img, fx::kPersonSeg256), 256, 256, 0, 0, 1, 1), 0.01);
  EXPECT_LT(covered(segment(img, fx::kPersonSeg144), 256, 144, 0, 0, 1, 1), 0.01);
}

TEST(EndToEnd, FaceFoundInACropAroundTheAstronautsHead) {
  REQUIRE_PICTURE(img, "astronaut.png");
  // A square crop around the face, as the analyser takes it.
  const fx::Image crop = fxm::resample(fxm::crop(img, 150, 30, 200, 200), 128, 128);
  fx::Net net;
  net.load(fx::kFaceDet128);
  // The face detector takes Signed input scale, where segmentation uses Unit.
  fxm::fillInput(crop, fxm::InputScale::Signed, net.input());
  net.run();
  // decodeFace takes the regressors from output 0 and the scores from output 1, the same order the
  // FaceDecoding test passes them in.
  const fxm::Face f = fxm::decodeFace(net.output(0), net.output(1));
  ASSERT_TRUE(f.found);
  EXPECT_GT(f.probability, 0.8f);
  // The centre averages box entries 0 and 2 for x and entries 1 and 3 for y, all in 0..1 crop
  // coordinates.
  const float cx = (f.box[0] + f.box[2]) / 2, cy = (f.box[1] + f.box[3]) / 2;
  // The face sits near the middle of this crop and fills a good part of it.
  EXPECT_GT(cx, 0.3f);
  EXPECT_LT(cx, 0.7f);
  EXPECT_GT(cy, 0.25f);
  EXPECT_LT(cy, 0.7f);
  // The box width must lie between a quarter of the crop and nine tenths of it.
  EXPECT_GT(f.box[2] - f.box[0], 0.25f);
  EXPECT_LT(f.box[2] - f.box[0], 0.9f);
}

TEST(EndToEnd, NoFaceInAScene) {
  REQUIRE_PICTURE(img, "rocket.jpg");
  fx::Net net;
  net.load(fx::kFaceDet128);
  fxm::fillInput(fxm::resample(img, 128, 128), fxm::InputScale::Signed, net.input());
  net.run();
  const fxm::Face f = fxm::decodeFace(net.output(0), net.output(1));
  EXPECT_FALSE(f.found);
  // The network's own best score, not a threshold standing in for it.
  EXPECT_GE(f.anchor, 0);
  EXPECT_GT(f.probability, 0.0f);
  EXPECT_LT(f.probability, 0.5f);
}

TEST(FaceDecoding, ReportsTheBestAnchorWhetherOrNotItPasses) {
  // There are 896 anchors with 16 regressor values each. All regressors are zero because only the
  // scores decide anchor, found and probability.
  std::vector<float> regressors(896 * 16, 0.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    int anchor;       // gets `score`; every other anchor gets `others`
    float score, others;
    bool found;
    float probability;
  } cases[] = {
      {600, -1.0f, -3.0f, false, 1.0f / (1.0f + std::exp(1.0f))},
      {5, 2.0f, -3.0f, true, 1.0f / (1.0f + std::exp(-2.0f))},
      {895, 0.0f, -200.0f, false, 0.5f},  // exactly 0.5 does not pass
      {17, -5.0f, nan, false, 1.0f / (1.0f + std::exp(5.0f))},
      {-1, 0.0f, nan, false, 0.0f},  // nothing but NaN: no anchor
  };
  // Every anchor gets `others`, then one is overwritten with `score`; an anchor of -1 overwrites
  // none. For anchor 600, the best score is -1 and sigmoid(-1) ≈ 0.269, so that anchor is reported
  // but not found. Scores of exactly 0 give 0.5, which does not pass, and NaN scores are never
  // picked as best.
  for (const auto& c : cases) {
    std::vector<float> scores(896, c.others);
    if (c.anchor >= 0) scores[size_t(c.anchor)] = c.score;
    const fxm::Face f = fxm::decodeFace(regressors.data(), scores.data());
    EXPECT_EQ(f.anchor, c.anchor) << c.anchor;
    EXPECT_EQ(f.found, c.found) << c.anchor;
    EXPECT_FLOAT_EQ(f.probability, c.probability) << c.anchor;
  }
}

TEST(Pictures, BrokenFilesGiveErrors) {
  fx::Image img;
  std::string error;
  // A missing file must fail and also leave a non-empty message.
  EXPECT_FALSE(fx::loadImage("/nonexistent/picture.png", img, error));
  EXPECT_FALSE(error.empty());
  const std::string junk = ::testing::TempDir() + "/junk.png";
  {
    std::ofstream f(junk, std::ios::binary);
    // The eight-byte PNG signature is followed by 40 bytes of junk, so the header passes but
    // decoding must fail.
    f << "\x89PNG\r\n\x1a\n" << std::string(40, 'x');
  }
  EXPECT_FALSE(fx::loadImage(junk, img, error));
  const std::string notPicture = ::testing::TempDir() + "/text.png";
  // Plain text under a .png name.
  std::ofstream(notPicture) << "hello, not a picture";
  EXPECT_FALSE(fx::loadImage(notPicture, img, error));
}

TEST(Pictures, TruncatedJpegDoesNotCrash) {
  REQUIRE_PICTURE(ok, "rocket.jpg");
  fx::Image img;
  std::string error;
  // Either a clear error or a picture of the stated size.
  if (fx::loadImage(std::string(FX_TESTDATA_DIR) + "/truncated.jpg", img, error))
    EXPECT_EQ(img.rgba.size(), static_cast<size_t>(img.width) * img.height * 4);
  else
    EXPECT_FALSE(error.empty());
}

TEST(Pictures, PngRoundTrip) {
  const uint8_t grey[6] = {0, 50, 100, 150, 200, 255};
  const std::string path = ::testing::TempDir() + "/grey.png";
  std::string error;
  // A 3 × 2 picture with one channel holding six grey levels.
  ASSERT_TRUE(fx::savePng(path, 3, 2, 1, grey, error)) << error;
  fx::Image img;
  ASSERT_TRUE(fx::loadImage(path, img, error)) << error;
  ASSERT_EQ(img.width, 3);
  ASSERT_EQ(img.height, 2);
  for (int i = 0; i < 6; ++i) {
    // Each grey value comes back in the red channel of its RGBA pixel, with alpha 255.
    EXPECT_EQ(img.rgba[static_cast<size_t>(i) * 4], grey[i]);
    EXPECT_EQ(img.rgba[static_cast<size_t>(i) * 4 + 3], 255);
  }
}

}  // namespace
