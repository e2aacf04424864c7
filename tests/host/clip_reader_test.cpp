// The clip reader on streams whose frames are not what the header declares,
// and its pixel budget.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "media/clip_reader.h"
#include "tests/support/clip_maker.h"

namespace {

namespace fs = std::filesystem;

std::string work(const std::string& name) {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("fx_clip_reader_test_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return (dir / name).string();
}

// Declared 64x48; the frames then grow to four times the pixels, shrink, and
// change their shape.
const std::string& resizingClip() {
  static const std::string path = [] {
    std::string p = work("resizing.mkv"), error;
    testclip::ClipSpec recipe;
    recipe.framesMs = {0, 40, 80, 120};
    recipe.frameSizes = {{64, 48}, {128, 96}, {32, 24}, {64, 16}};
    recipe.audioSeconds = 0;
    EXPECT_TRUE(testclip::makeClip(p, recipe, error)) << error;
    return p;
  }();
  return path;
}

// Every frame comes out at the output size, the picture letterboxed into it
// whatever size it was decoded at.
TEST(ClipReader, FramesThatChangeSizeFitTheOutput) {
  media::ClipReader reader;
  std::string error;
  ASSERT_TRUE(reader.open(resizingClip(), error)) << error;
  EXPECT_EQ(reader.info().width, 64);
  EXPECT_EQ(reader.info().height, 48);
  media::ClipFrame f;
  int n = 0;
  while (reader.next(f, error) == media::ClipReader::Status::Frame) {
    SCOPED_TRACE(n);
    ASSERT_EQ(f.image.width, 64);
    ASSERT_EQ(f.image.height, 48);
    ASSERT_EQ(f.image.rgba.size(), size_t(64 * 48 * 4));
    // The white bar at the top left is in every frame; the 64x16 frame is
    // letterboxed, black above it.
    EXPECT_GT(f.image.pixel(2, n == 3 ? 18 : 2)[0], 200);
    if (n == 3) {
      EXPECT_LT(f.image.pixel(2, 2)[0], 20);
    }
    ++n;
  }
  EXPECT_EQ(n, 4) << error;
  EXPECT_FALSE(reader.endedEarly()) << reader.earlyEndReason();
}

// A frame above the budget stops the reading with a message naming the
// limit; the frames before it were delivered.
TEST(ClipReader, AFrameThatGrowsAboveTheBudgetIsRefused) {
  media::ClipReader reader;
  std::string error;
  ASSERT_TRUE(reader.open(resizingClip(), error, 64 * 48)) << error;
  media::ClipFrame f;
  EXPECT_EQ(reader.next(f, error), media::ClipReader::Status::Frame) << error;
  EXPECT_EQ(reader.next(f, error), media::ClipReader::Status::Failed);
  EXPECT_NE(error.find("128x96 pixels is above the limit of 3072 pixels (--max-pixels)"), std::string::npos) << error;
}

}  // namespace
