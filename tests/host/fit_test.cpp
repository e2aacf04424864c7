// Placing an input of one shape into an output of another: where the
// picture lands, what is cut off, and that the bars are opaque black while
// the picture keeps its own alpha (a keyer reads transparency as "nobody").
#include <gtest/gtest.h>

#include <cmath>

#include "media/fit.h"

namespace {

struct PlaceCase {
  const char* what;
  int srcW, srcH;
  double aspect;
  int outW, outH;
  fx::Fit fit;
  fx::Placement want;
};

TEST(Fit, PlacesThePictureAsAsked) {
  const PlaceCase cases[] = {
      {"square into wide, letterboxed", 512, 512, 0, 640, 360, fx::Fit::Letterbox, {0, 0, 512, 512, 140, 0, 360, 360}},
      {"wide into tall, letterboxed", 640, 360, 0, 300, 400, fx::Fit::Letterbox, {0, 0, 640, 360, 0, 115, 300, 169}},
      {"same shape, letterboxed", 320, 180, 0, 640, 360, fx::Fit::Letterbox, {0, 0, 320, 180, 0, 0, 640, 360}},
      {"square into wide, cropped", 512, 512, 0, 640, 360, fx::Fit::Crop, {0, 112, 512, 288, 0, 0, 640, 360}},
      {"tall into 4:3, cropped", 360, 640, 0, 640, 480, fx::Fit::Crop, {0, 185, 360, 270, 0, 0, 640, 480}},
      {"wide into square, cropped", 640, 360, 0, 100, 100, fx::Fit::Crop, {140, 0, 360, 360, 0, 0, 100, 100}},
      {"square into wide, stretched", 512, 512, 0, 640, 360, fx::Fit::Stretch, {0, 0, 512, 512, 0, 0, 640, 360}},
      // Wide pixels: 720x576 shown as 16:9 fills a 16:9 output.
      {"anamorphic, letterboxed", 720, 576, 16.0 / 9.0, 1024, 576, fx::Fit::Letterbox, {0, 0, 720, 576, 0, 0, 1024, 576}},
      {"anamorphic into 4:3, cropped", 720, 576, 16.0 / 9.0, 768, 576, fx::Fit::Crop, {90, 0, 540, 576, 0, 0, 768, 576}},
      // Extreme shapes keep at least a pixel.
      {"a line into a square", 10000, 1, 0, 64, 64, fx::Fit::Letterbox, {0, 0, 10000, 1, 0, 31, 64, 1}},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fx::Placement p = fx::placePicture(c.srcW, c.srcH, c.aspect, c.outW, c.outH, c.fit);
    EXPECT_EQ(p.srcX, c.want.srcX);
    EXPECT_EQ(p.srcY, c.want.srcY);
    EXPECT_EQ(p.srcW, c.want.srcW);
    EXPECT_EQ(p.srcH, c.want.srcH);
    EXPECT_EQ(p.dstX, c.want.dstX);
    EXPECT_EQ(p.dstY, c.want.dstY);
    EXPECT_EQ(p.dstW, c.want.dstW);
    EXPECT_EQ(p.dstH, c.want.dstH);
  }
}

TEST(Fit, ParsesTheThreeNamesOnly) {
  fx::Fit f = fx::Fit::Letterbox;
  for (fx::Fit want : {fx::Fit::Stretch, fx::Fit::Letterbox, fx::Fit::Crop}) {
    ASSERT_TRUE(fx::parseFit(fx::fitName(want), f));
    EXPECT_EQ(f, want);
  }
  for (const char* bad : {"", "Letterbox", "zoom", "crop ", "fill"}) EXPECT_FALSE(fx::parseFit(bad, f)) << bad;
}

fx::Image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  fx::Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(size_t(w) * size_t(h) * 4);
  for (size_t i = 0; i < img.rgba.size(); i += 4) {
    img.rgba[i] = r;
    img.rgba[i + 1] = g;
    img.rgba[i + 2] = b;
    img.rgba[i + 3] = a;
  }
  return img;
}

// A transparent picture letterboxed: the bars are opaque black, the picture
// stays transparent, so nothing around it reads as a cut-out already made.
TEST(Fit, BarsAreOpaqueBlackAndThePictureKeepsItsAlpha) {
  const fx::Image out = fx::fitPicture(solid(40, 20, 200, 100, 50, 0), 40, 40, fx::Fit::Letterbox);
  ASSERT_EQ(out.width, 40);
  ASSERT_EQ(out.height, 40);
  for (int y = 0; y < 40; ++y) {
    const uint8_t* px = out.pixel(20, y);
    if (y < 10 || y >= 30) {
      EXPECT_EQ(px[0] + px[1] + px[2], 0) << y;
      EXPECT_EQ(px[3], 255) << y;
    } else {
      EXPECT_EQ(px[3], 0) << y;
    }
  }
}

TEST(Fit, CropShowsTheMiddleAndStretchShowsAll) {
  // Left half red, right half blue, a green column at each edge.
  fx::Image pic = solid(40, 20, 255, 0, 0, 255);
  for (int y = 0; y < 20; ++y)
    for (int x = 20; x < 40; ++x) pic.pixel(x, y)[0] = 0, pic.pixel(x, y)[2] = 255;
  for (int y = 0; y < 20; ++y)
    for (int x : {0, 39}) pic.pixel(x, y)[0] = pic.pixel(x, y)[2] = 0, pic.pixel(x, y)[1] = 255;

  const fx::Image crop = fx::fitPicture(pic, 20, 20, fx::Fit::Crop);
  EXPECT_EQ(crop.pixel(0, 10)[0], 255) << "the middle's left half is red";
  EXPECT_EQ(crop.pixel(0, 10)[1], 0) << "the green edge is cut off";
  EXPECT_EQ(crop.pixel(19, 10)[2], 255) << "the middle's right half is blue";
  EXPECT_EQ(crop.pixel(19, 0)[3], 255) << "no bars";

  const fx::Image stretch = fx::fitPicture(pic, 20, 40, fx::Fit::Stretch);
  EXPECT_GT(stretch.pixel(0, 0)[1], 100) << "the green edge is kept";
  EXPECT_GT(stretch.pixel(19, 39)[1], 100);
  EXPECT_EQ(stretch.pixel(5, 0)[3], 255) << "no bars";
}

// Shrinking averages the pixels a destination pixel covers: a one-pixel
// checkerboard becomes even grey, not stripes picked from every tenth pixel.
TEST(Fit, ShrinkingAveragesInsteadOfSkipping) {
  fx::Image board = solid(100, 100, 0, 0, 0, 255);
  for (int y = 0; y < 100; ++y)
    for (int x = (y & 1); x < 100; x += 2) board.pixel(x, y)[0] = board.pixel(x, y)[1] = board.pixel(x, y)[2] = 255;
  const fx::Image out = fx::fitPicture(board, 10, 10, fx::Fit::Stretch);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_NEAR(out.pixel(x, y)[1], 128, 12) << x << "," << y;
}

}  // namespace
