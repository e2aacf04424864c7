// Parts of fxhost live checked on their own: the stream's JPEG frames (row
// order, transparency over the checkerboard) and the input chooser's names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/live/encode.h"
#include "host/live/sources.h"
#include "media/image_io.h"

namespace {

// Bands of 16 rows, top first: opaque red, fully transparent, half-covered
// white (premultiplied), handed over bottom row first as the framebuffer is.
TEST(LiveJpeg, KeepsRowOrderAndShowsTransparencyOverTheCheckerboard) {
  const int w = 64, h = 48;
  std::vector<uint8_t> bottomUp(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &bottomUp[(size_t(h - 1 - y) * w + x) * 4];
      const uint8_t band[3][4] = {{255, 0, 0, 255}, {0, 0, 0, 0}, {128, 128, 128, 128}};
      for (int c = 0; c < 4; ++c) p[c] = band[y / 16][c];
    }
  std::vector<uint8_t> scratch;
  std::string jpeg, error;
  // A fully transparent frame first, with the same scratch space: nothing
  // of it may show in the next.
  const std::vector<uint8_t> clear(bottomUp.size(), 0);
  ASSERT_TRUE(host::live::encodeJpeg(clear.data(), w, h, 90, scratch, jpeg, error)) << error;
  ASSERT_TRUE(host::live::encodeJpeg(bottomUp.data(), w, h, 90, scratch, jpeg, error)) << error;
  const std::string file = ::testing::TempDir() + "/live-jpeg-" + std::to_string(::getpid()) + ".jpg";
  std::ofstream(file, std::ios::binary) << jpeg;
  fx::Image img;
  ASSERT_TRUE(fx::loadImage(file, img, error)) << error;
  std::remove(file.c_str());
  ASSERT_EQ(img.width, w);
  ASSERT_EQ(img.height, h);
  // The middle of every 8x8 cell, where JPEG's block edges do not reach.
  for (int y = 4; y < h; y += 8)
    for (int x = 4; x < w; x += 8) {
      const int checker = ((x >> 3) + (y >> 3)) & 1 ? 102 : 153;
      int want[3];
      if (y < 16) {
        want[0] = 255, want[1] = 0, want[2] = 0;
      } else if (y < 32) {
        want[0] = want[1] = want[2] = checker;
      } else {
        want[0] = want[1] = want[2] = 128 + (checker * 127 + 127) / 255;
      }
      const uint8_t* got = img.pixel(x, y);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 16) << "x " << x << " y " << y << " channel " << c;
    }
}

TEST(LiveInputs, ChooserNamesFilesByBaseNameUnlessTheyClash) {
  const struct {
    std::vector<std::string> inputs, labels;
  } cases[] = {
      {{"/clips/street/clip.mp4", "lavfi:testsrc2=size=64x64:rate=30", ""},
       {"clip.mp4", "lavfi:testsrc2=size=64x64:rate=30", "test card"}},
      {{"photos/a/pic.png", "/b/pic.png", "/c/other.png"}, {"photos/a/pic.png", "/b/pic.png", "other.png"}},
      {{"pic.png"}, {"pic.png"}},
  };
  for (const auto& c : cases) EXPECT_EQ(host::live::inputLabels(c.inputs), c.labels) << c.inputs[0];
}

}  // namespace
