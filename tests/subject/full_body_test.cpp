// "Full Body" on the project's hand-labelled full-body pictures, and cuts in
// both shots, through the real networks, fed the bytes the worker receives.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "subject/analysis_layout.h"
#include "subject/analysis_stage.h"
#include "tests/support/require_picture.h"
#include "tools/analysis/body_figures.h"
#include "tools/analysis/handoff_picture.h"

namespace {

using fx::Shot;

struct Analysed {
  std::vector<uint8_t> mask;  // bytes, bottom row first
  int32_t width = 0, height = 0;
  fx::SubjectResult result;
};

// A stage fed as the worker feeds it: each frame read with the person
// squares the previous result asked for.
struct Analyser {
  std::unique_ptr<fx::AnalysisStage> stage = fx::makePersonAnalysis();
  float regions[fx::kMaxPersonViews][4] = {};
  int regionCount = 0;
};

void analyse(Analyser& a, const fx::Image& frame, Shot shot, Analysed& out) {
  const fx::AnalysisLayout layout = fx::analysisLayout(shot, frame.width, frame.height, a.regions, a.regionCount);
  std::vector<uint8_t> bytes;
  fx::AnalysisFrame f = fx::layoutFrame(frame, layout, bytes);
  a.stage->analyse(f, out.result, out.mask);
  a.stage->published();
  a.regionCount = a.stage->personRegions(a.regions);
  out.width = f.width;
  out.height = f.height;
}

bool loadFraming(const fx::BodyFraming& f, fx::Image& out, std::string& error) {
  fx::Image source;
  if (!fx::loadBodyPicture(FX_TESTDATA_DIR, *f.picture, source, error)) return false;
  out = fx::frameBodyPicture(source, f);
  return true;
}

const fx::BodyPicture& picture(const std::string& name) {
  for (const fx::BodyPicture& p : fx::bodyPictures())
    if (p.name == name) return p;
  throw std::logic_error("no picture " + name);
}

// At a cut the first result of the new shot is exactly what an analyser that
// never saw the old shot makes of it: nothing of the old mask is smoothed
// in. Without a cut (the same scene moved a few pixels) the earlier mask
// does steer the new one, so the comparison would see a carried-over mask.
TEST(Cuts, FirstResultAfterACutCarriesNothingOfTheOldShot) {
  REQUIRE_PICTURE(ball, "basketball1.png");
  REQUIRE_PICTURE(messi, "messi5.jpg");
  (void)ball;
  (void)messi;
  std::string error;
  fx::Image before, after, moved;
  // Close-up finds the footballer in a 4:3 frame, so it has a mask to carry.
  ASSERT_TRUE(loadFraming({"messi", &picture("messi5"), 640, 480, {0, 0, 548, 342}, 1.0f}, before, error)) << error;
  ASSERT_TRUE(loadFraming({"ball", &picture("basketball1"), 640, 480, {0, 0, 640, 480}, 1.0f}, after, error)) << error;
  ASSERT_TRUE(loadFraming({"moved", &picture("messi5"), 640, 480, {16, 0, 548, 342}, 1.0f}, moved, error)) << error;
  for (Shot shot : {Shot::kCloseUp, Shot::kFullBody}) {
    SCOPED_TRACE(shot == Shot::kFullBody ? "Full Body" : "Close-up");
    Analysed fresh, seen;
    Analyser alone;
    analyse(alone, after, shot, fresh);

    Analyser stage;
    for (int i = 0; i < 3; ++i) analyse(stage, before, shot, seen);
    // The first frame of the new shot is read without the old shot's person
    // squares, as the fresh analyser read it.
    stage.regionCount = 0;
    analyse(stage, after, shot, seen);
    EXPECT_EQ(seen.width, fresh.width);
    EXPECT_EQ(seen.height, fresh.height);
    EXPECT_TRUE(seen.mask == fresh.mask) << "the mask after the cut differs from the new shot's own";
    EXPECT_EQ(seen.result.hasPerson, fresh.result.hasPerson);

    // The control: a small move is no cut, and the mask is smoothed.
    Analysed movedAlone, movedAfter;
    Analyser alone2;
    analyse(alone2, moved, shot, movedAlone);
    Analyser stage2;
    for (int i = 0; i < 3; ++i) analyse(stage2, before, shot, movedAfter);
    stage2.regionCount = 0;
    analyse(stage2, moved, shot, movedAfter);
    EXPECT_FALSE(movedAfter.mask == movedAlone.mask) << "a small move was taken for a cut";
  }
}

// Each framing with what "Full Body" achieves on it (network mask, before
// the edge refinement): every listed body at least `body`, the background
// at most `outside`. The aim is 0.8 and 0.05; rows below it say so.
struct Expectation {
  std::vector<float> body;  // per measured person in the frame; -1: not in the frame, 0: not found
  float outside;
};

TEST(FullBody, FramingsOfFullBodyPictures) {
  REQUIRE_PICTURE(ball, "basketball1.png");
  (void)ball;
  // Measured with bench_fullbody. The walkers are 12 to 19 % of the frame
  // high; in the wide frames the aim holds for the two nearest only. People
  // at half height (the "half" rows, 41 to 48 %) are found through the
  // squares around them, in part where the first result saw little of them.
  const std::map<std::string, Expectation> table = {
      {"ball 4:3", {{0.8f, 0.8f}, 0.05f}},
      {"ball 16:9", {{0.8f, 0.8f}, 0.05f}},
      {"ball 9:16", {{0.8f, -1.0f}, 0.05f}},
      {"ball square", {{0.8f, -1.0f}, 0.05f}},
      {"messi 16:9", {{0.8f}, 0.05f}},
      {"messi 4:3", {{0.8f}, 0.05f}},
      {"walkers 4:3", {{0.8f, 0.8f, 0.0f, 0.0f, 0.0f}, 0.05f}},
      {"walkers 16:9", {{0.8f, 0.8f, 0.0f, 0.0f, 0.1f}, 0.05f}},
      {"walkers square", {{0.8f, 0.8f, 0.8f, 0.8f, 0.8f}, 0.05f}},
      {"walkers 9:16", {{0.8f, 0.8f, 0.8f, 0.8f, -1.0f}, 0.05f}},
      {"ball 4:3 half", {{0.65f, 0.8f}, 0.05f}},
      {"ball 16:9 half", {{0.8f, 0.65f}, 0.05f}},
      {"ball 9:16 half", {{0.8f, -1.0f}, 0.05f}},
      {"ball square half", {{0.8f, -1.0f}, 0.05f}},
      {"messi 16:9 half", {{0.8f}, 0.05f}},
      {"messi 4:3 half", {{0.8f}, 0.05f}},
  };
  int rows = 0;
  std::string error;
  for (const fx::BodyFraming& f : fx::bodyFramings()) {
    const auto row = table.find(f.name);
    ASSERT_NE(row, table.end()) << f.name << " has no row";
    ++rows;
    SCOPED_TRACE(f.name);
    fx::Image frame;
    ASSERT_TRUE(loadFraming(f, frame, error)) << error;
    // A still frame as the plugin shows it: the second result, read with the
    // person squares of the first.
    Analyser stage;
    Analysed a;
    analyse(stage, frame, Shot::kFullBody, a);
    analyse(stage, frame, Shot::kFullBody, a);
    std::vector<float> values(a.mask.size());
    for (int32_t y = 0; y < a.height; ++y)
      for (int32_t x = 0; x < a.width; ++x)
        values[size_t(y) * size_t(a.width) + size_t(x)] =
            float(a.mask[size_t(a.height - 1 - y) * size_t(a.width) + size_t(x)]) / 255.0f;
    const fx::BodyScore s = fx::scoreBodyMask(f, values.data(), a.width, a.height);
    ASSERT_EQ(s.body.size(), row->second.body.size());
    for (size_t i = 0; i < s.body.size(); ++i) {
      if (row->second.body[i] < 0.0f) {
        EXPECT_LT(s.body[i], 0.0f) << "person " << i;
        continue;
      }
      EXPECT_GE(s.body[i], row->second.body[i]) << "person " << i;
    }
    EXPECT_LE(s.outside, row->second.outside);
  }
  EXPECT_EQ(rows, int(table.size()));
}

}  // namespace
