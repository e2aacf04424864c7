// Pictures from files are untrusted: anything that is not a whole PNG or
// JPEG is refused with a message, never read half.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/frame_renderer.h"
#include "media/image_io.h"
#include "host/test_card.h"

namespace {

std::string tempPath(const std::string& name) { return ::testing::TempDir() + "fx_image_" + name; }

std::vector<char> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

void writeAll(const std::string& path, const std::vector<char>& bytes, size_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), std::streamsize(n));
}

void writeJpeg(const std::string& path, const fx::Image& img) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_stdio_dest(&c, f);
  c.image_width = JDIMENSION(img.width);
  c.image_height = JDIMENSION(img.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(img.width) * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < img.width; ++x)
      for (int k = 0; k < 3; ++k) row[size_t(x) * 3 + size_t(k)] = img.pixel(x, int(c.next_scanline))[k];
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

}  // namespace

TEST(Image, PngRoundTripKeepsEveryByte) {
  fx::Image card = host::makeTestCard(67, 41);
  std::string err;
  ASSERT_TRUE(fx::savePng(tempPath("card.png"), card, err)) << err;
  fx::Image back;
  ASSERT_TRUE(fx::loadImage(tempPath("card.png"), back, err)) << err;
  EXPECT_EQ(back.width, 67);
  EXPECT_EQ(back.height, 41);
  EXPECT_EQ(back.rgba, card.rgba);
}

TEST(Image, JpegReadsOpaque) {
  fx::Image card = host::makeTestCard(64, 48);
  writeJpeg(tempPath("card.jpg"), card);
  fx::Image back;
  std::string err;
  ASSERT_TRUE(fx::loadImage(tempPath("card.jpg"), back, err)) << err;
  EXPECT_EQ(back.width, 64);
  EXPECT_EQ(back.height, 48);
  for (size_t i = 3; i < back.rgba.size(); i += 4) ASSERT_EQ(back.rgba[i], 255);
}

TEST(Image, DamagedFilesAreRefusedWithAMessage) {
  fx::Image card = host::makeTestCard(64, 48);
  std::string err;
  ASSERT_TRUE(fx::savePng(tempPath("whole.png"), card, err));
  writeJpeg(tempPath("whole.jpg"), card);
  const std::vector<char> png = readAll(tempPath("whole.png")), jpg = readAll(tempPath("whole.jpg"));
  writeAll(tempPath("cut.png"), png, png.size() / 2);
  writeAll(tempPath("cut.jpg"), jpg, jpg.size() / 2);
  writeAll(tempPath("head.png"), png, 8);
  writeAll(tempPath("head.jpg"), jpg, 3);
  writeAll(tempPath("empty.png"), png, 0);
  std::vector<char> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  writeAll(tempPath("text.png"), text, text.size());
  std::vector<char> badSize = png;
  badSize[16] = badSize[17] = badSize[18] = badSize[19] = 0;  // IHDR width 0
  writeAll(tempPath("zero.png"), badSize, badSize.size());
  for (const char* name : {"cut.png", "cut.jpg", "head.png", "head.jpg", "empty.png", "text.png", "zero.png",
                           "missing.png"}) {
    fx::Image img;
    err.clear();
    EXPECT_FALSE(fx::loadImage(tempPath(name), img, err)) << name;
    EXPECT_NE(err.find(tempPath(name)), std::string::npos) << name << ": " << err;
    EXPECT_TRUE(img.empty()) << name;
  }
}

TEST(Image, PremultiplyAndBackRoundTrips) {
  // Upload premultiplies with rounding and flips to GL row order; read-back
  // undoes both. Opaque pixels come back exactly, transparent ones as zero.
  fx::Image card = host::makeTestCard(32, 24);
  std::vector<uint8_t> pm = host::premultiplyFlipped(card, card.width);
  fx::Image back = host::unpremultiplyFlipped(pm, card.width, card.height);
  for (int y = 0; y < card.height; ++y)
    for (int x = 0; x < card.width; ++x) {
      const uint8_t* a = card.pixel(x, y);
      const uint8_t* b = back.pixel(x, y);
      ASSERT_EQ(a[3], b[3]);
      if (a[3] == 255) {
        ASSERT_EQ(std::vector<uint8_t>(a, a + 4), std::vector<uint8_t>(b, b + 4)) << x << "," << y;
      } else if (a[3] == 0) {
        ASSERT_EQ(b[0] + b[1] + b[2], 0);
      }
    }
  // Row 0 of the upload is the picture's bottom row.
  EXPECT_EQ(pm[3], card.pixel(0, card.height - 1)[3]);
}
