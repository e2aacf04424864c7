// Face decoding on raw detector outputs, and where the next crop goes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "subject/analysis_stage.h"
#include "subject/face_detection.h"

namespace {

// Fake detector outputs in which every row scores -3, which never wins in these cases, so only
// rows set through row() can become the face; the anchors come from buildFaceAnchors, the same
// table the decoder reads.
struct DetectorOutput {
  std::vector<float> anchors = std::vector<float>(2 * fx::kFaceAnchors);
  std::vector<float> regressors = std::vector<float>(16 * fx::kFaceAnchors, 0.0f);
  std::vector<float> scores = std::vector<float>(fx::kFaceAnchors, -3.0f);
  DetectorOutput() { fx::buildFaceAnchors(anchors.data()); }
  void row(int32_t i, float score, float dx, float dy, float w, float h) {
    scores[size_t(i)] = score;
    float* r = &regressors[size_t(i) * 16];
    r[0] = dx, r[1] = dy, r[2] = w, r[3] = h;
    for (int k = 4; k < 16; ++k) r[k] = 1e6f;  // keypoints: never read
  }
  bool best(float box[4]) { return fx::bestFace(regressors.data(), scores.data(), anchors.data(), box); }
};

TEST(FaceAnchors, RowsFollowTheDetectorsGrids) {
  struct Case {
    int32_t row;
    float x, y;
  };
  // The first 512 rows form a 16 x 16 grid with two anchors per cell centred at (2i+1)/32, cell by
  // cell along each grid row, so row 32 starts the second grid row; rows 512 to 895 form an 8 x 8
  // grid with six anchors per cell at (2i+1)/16, so row 518 opens the second cell.
  const Case cases[] = {{0, 1 / 32.f, 1 / 32.f},    {1, 1 / 32.f, 1 / 32.f},   {2, 3 / 32.f, 1 / 32.f},
                        {32, 1 / 32.f, 3 / 32.f},   {511, 31 / 32.f, 31 / 32.f}, {512, 1 / 16.f, 1 / 16.f},
                        {517, 1 / 16.f, 1 / 16.f},  {518, 3 / 16.f, 1 / 16.f}, {895, 15 / 16.f, 15 / 16.f}};
  DetectorOutput d;
  for (const Case& c : cases) {
    EXPECT_EQ(d.anchors[size_t(2 * c.row)], c.x) << c.row;
    EXPECT_EQ(d.anchors[size_t(2 * c.row + 1)], c.y) << c.row;
  }
}

TEST(FaceDecoding, BoxFromTheBestRow) {
  DetectorOutput d;
  // Row 600: 8 x 8 grid cell 14, anchor (6.5/8, 1.5/8).
  d.row(600, 2.0f, 12.8f, -6.4f, 32.0f, 64.0f);
  // Row 100 scores lower and must lose. Offsets and sizes are in 1/128 of the crop: 12.8 and -6.4
  // move the centre 0.1 and -0.05 from the anchor, and 32 x 64 makes a box 0.25 wide and 0.5 high
  // around that centre.
  d.row(100, 1.0f, 0, 0, 10, 10);
  float box[4];
  ASSERT_TRUE(d.best(box));
  const float cx = 0.1f + 0.8125f, cy = -0.05f + 0.1875f;
  EXPECT_FLOAT_EQ(box[0], cx - 0.125f);
  EXPECT_FLOAT_EQ(box[1], cy - 0.25f);
  EXPECT_FLOAT_EQ(box[2], cx + 0.125f);
  EXPECT_FLOAT_EQ(box[3], cy + 0.25f);
}

TEST(FaceDecoding, WhichRowWins) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, float>> scores;  // on top of -3 everywhere
    int32_t winner;                                 // -1: no face
  };
  // Together the cases fix the rule: a row needs a score above 0, scores above 100 count as 100,
  // and a later row replaces the best only when strictly higher, so ties keep the lower row
  // whatever order they were set in.
  const Case cases[] = {
      {"every score at or below 0", {{5, 0.0f}, {700, -0.0f}}, -1},
      {"-1000 everywhere", {{0, -1000.0f}, {895, -1000.0f}}, -1},
      {"1000 is 100: the earlier of two saturated rows", {{40, 100.0f}, {10, 1000.0f}}, 10},
      {"1000 and 200 tie after the limit", {{30, 200.0f}, {60, 1000.0f}}, 30},
      {"equal probabilities: the lower row", {{300, 1.5f}, {200, 1.5f}}, 200},
      {"strictly higher later row", {{300, 1.5f}, {800, 1.6f}}, 800},
      {"just above one half", {{7, 1e-6f}}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DetectorOutput d;
    for (const auto& [row, score] : c.scores) d.row(row, score, float(row), 0, 1, 1);
    // -7 lies outside any box the decoder makes, so it shows whether a search that found nothing
    // still wrote to box.
    float box[4] = {-7, -7, -7, -7};
    const bool found = d.best(box);
    EXPECT_EQ(found, c.winner >= 0);
    if (c.winner < 0) {
      EXPECT_EQ(box[0], -7.0f);  // untouched
      continue;
    }
    // The regressed x offset names the row.
    EXPECT_FLOAT_EQ((box[0] + box[2]) / 2, float(c.winner) / 128 + d.anchors[size_t(2 * c.winner)]);
  }
}

TEST(FaceDecoding, BoxMapsThroughTheCropRegion) {
  const float region[4] = {0.2f, 0.4f, 0.4f, 0.4f};
  const float box[4] = {0.25f, 0.25f, 0.75f, 0.75f};
  float face[4];
  // The region is x, y, width, height in frame units; x maps as 0.2 + 0.25 * 0.4 = 0.3, while the
  // frame box's lower edge comes from the crop's 0.75, as 0.4 + (1 - 0.75) * 0.4 = 0.5.
  fx::faceBoxInFrame(box, region, face);
  EXPECT_FLOAT_EQ(face[0], 0.3f);
  EXPECT_FLOAT_EQ(face[1], 0.5f);
  EXPECT_FLOAT_EQ(face[2], 0.5f);
  EXPECT_FLOAT_EQ(face[3], 0.7f);
  // y flips: the top of the box in the crop (small y) is the top in the frame.
  const float top[4] = {0.0f, 0.0f, 1.0f, 0.25f};
  fx::faceBoxInFrame(top, region, face);
  EXPECT_FLOAT_EQ(face[1], 0.7f);
  EXPECT_FLOAT_EQ(face[3], 0.8f);
}

// A winning row whose box does not come out finite is no face: the effects
// and the next crop get nothing of it.
TEST(FaceDecoding, ABoxThatIsNotFiniteIsNoFace) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float region[4] = {0.2f, 0.4f, 0.4f, 0.4f};
  struct Case {
    float dx, w;
    bool face;
  };
  // 3e38 is near the float limit, yet the decoded box stays finite, so finiteness is judged on the
  // result rather than on the size of the raw outputs; each failing case must leave face at -7.
  const Case cases[] = {{0, 10, true}, {nan, 10, false}, {0, nan, false}, {inf, 10, false}, {0, -inf, false},
                        {3e38f, 3e38f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + " " + std::to_string(c.w));
    DetectorOutput d;
    d.row(600, 2.0f, c.dx, 0, c.w, 10);
    float face[4] = {-7, -7, -7, -7};
    EXPECT_EQ(fx::faceFromOutputs(d.regressors.data(), d.scores.data(), d.anchors.data(), region, face), c.face);
    for (float v : face) EXPECT_TRUE(c.face ? std::isfinite(v) : v == -7.0f) << v;
  }
}

TEST(FaceInput, FlipsRowsAndScalesToMinusOneOne) {
  std::vector<uint8_t> crop(fx::kFaceCrop * fx::kFaceCrop * 4, 0);
  // Row 127 is the crop's last in memory; faceInput reads rows in reverse, so its first pixel
  // becomes input[0], alpha is dropped and 0..255 maps to -1..1.
  const size_t topRow = size_t(127) * 128 * 4;
  crop[topRow + 0] = 255;
  crop[topRow + 1] = 128;
  std::vector<float> input(fx::kFaceCrop * fx::kFaceCrop * 3);
  fx::faceInput(crop.data(), input.data());
  EXPECT_EQ(input[0], 1.0f);
  EXPECT_EQ(input[1], 128 * (2.0f / 255.0f) - 1.0f);
  EXPECT_EQ(input[2], -1.0f);
  EXPECT_EQ(input[size_t(127) * 128 * 3], -1.0f);  // the crop's bottom row is the tensor's last
}

TEST(CropRegion, SquareAroundFaceOrHead) {
  struct Case {
    const char* what;
    bool hasFace;
    float face[4];
    float head[3];
    float aspect;
    double region[4];
  };
  // With a face the head is ignored and a face 0.1 high gives a region t = 0.21 high; the width is
  // that height divided by the aspect, so the region is square in pixels.
  const double t = 0.21;
  const Case cases[] = {
      {"face 0.1 high at 16:9", true, {0.45f, 0.55f, 0.55f, 0.65f}, {0.1f, 0.1f, 0.5f}, 16.0f / 9,
       {0.5 - t * 9 / 32, 0.6 - t / 2, t * 9 / 16, t}},
      {"head radius 0.3 fills the height", false, {}, {0.5f, 0.5f, 0.3f}, 1.0f, {0.0, 0.0, 1.0, 1.0}},
      {"head radius 0.01 gives the smallest side", false, {}, {0.4f, 0.7f, 0.01f}, 1.0f, {0.37, 0.67, 0.06, 0.06}},
      {"tiny face gives the smallest side", true, {0.5f, 0.5f, 0.51f, 0.51f}, {0.1f, 0.1f, 0.5f}, 2.0f,
       {0.505 - 0.015, 0.505 - 0.03, 0.03, 0.06}},
      {"aspect below 0.1 counts as 0.1", false, {}, {0.5f, 0.5f, 0.05f}, 0.0f, {0.5 - 1.05, 0.5 - 0.105, 2.1, 0.21}},
  };
  // The other rows show the limits: a head radius of 0.3 caps the height at the whole frame, sides
  // below 0.06 are raised to 0.06 (0.03 wide at aspect 2), and the region is not clamped to the
  // frame, starting at x = -0.55 at aspect 0.1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::SubjectResult r;
    r.hasPerson = true;
    r.hasFace = c.hasFace;
    std::copy(c.face, c.face + 4, r.faceBox);
    std::copy(c.head, c.head + 3, r.head);
    float region[4];
    fx::nextCropRegion(r, c.aspect, region);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(region[i], c.region[i], 1e-6) << i;
  }
}

}  // namespace
