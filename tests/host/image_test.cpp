// Pictures from files are untrusted: anything that is not a whole PNG or
// JPEG is refused with a message, never read half.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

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

// A greyscale PNG of all-zero rows (a few bright ones), compressed by
// libpng: declared size, small file. With `rows` < height only the header
// and that many rows are written.
void writeZeroPng(const std::string& path, uint32_t w, uint32_t h, uint32_t rows) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(w, 0);
  for (uint32_t y = 0; y < rows; ++y) {
    row[y % w] = y % 1000 == 0 ? 255 : 0;
    png_write_row(png, row.data());
  }
  if (rows == h) png_write_end(png, nullptr);
  else png_write_flush(png);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// Peak resident memory since the last reset, in MB.
long peakRssMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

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

TEST(ImageLimits, PicturesAboveThePixelLimitAreRefusedAndTheLimitCanBeRaised) {
  fx::Image card = host::makeTestCard(40, 30);
  std::string err;
  ASSERT_TRUE(fx::savePng(tempPath("limit.png"), card, err)) << err;
  writeJpeg(tempPath("limit.jpg"), card);
  for (const char* name : {"limit.png", "limit.jpg"}) {
    fx::Image img;
    err.clear();
    EXPECT_FALSE(fx::loadImage(tempPath(name), img, err, 40 * 30 - 1)) << name;
    EXPECT_NE(err.find("40x30 pixels is above the limit of 1199 pixels"), std::string::npos) << name << ": " << err;
    EXPECT_TRUE(img.empty());
    EXPECT_TRUE(fx::loadImage(tempPath(name), img, err, 40 * 30)) << name << ": " << err;
    EXPECT_EQ(img.width, 40);
  }
}

// Files that declare huge pictures cost neither the memory nor the time of
// the picture they declare: a small PNG of mostly-zero compressed rows at
// 8000x8000 is refused at the default limit, and files whose data cannot be
// there are refused before a picture buffer is made, however high the limit.
TEST(ImageLimits, HugeDeclaredPicturesCostLittle) {
  writeZeroPng(tempPath("zeros8000.png"), 8000, 8000, 8000);
  writeZeroPng(tempPath("header8192.png"), 8192, 8192, 0);
  writeZeroPng(tempPath("rows8192.png"), 8192, 8192, 100);
  // A real JPEG with its frame header patched to 8192x8192.
  writeJpeg(tempPath("small.jpg"), host::makeTestCard(16, 16));
  std::vector<char> jpg = readAll(tempPath("small.jpg"));
  for (size_t i = 2; i + 9 < jpg.size(); ++i)
    if (uint8_t(jpg[i]) == 0xFF && (uint8_t(jpg[i + 1]) == 0xC0 || uint8_t(jpg[i + 1]) == 0xC2)) {
      jpg[i + 5] = jpg[i + 7] = char(0x20);  // height and width 0x2000
      jpg[i + 6] = jpg[i + 8] = 0;
      break;
    }
  writeAll(tempPath("header8192.jpg"), jpg, jpg.size());
  ASSERT_LT(readAll(tempPath("zeros8000.png")).size(), 300u * 1024);

  const struct {
    const char* name;
    int64_t limit;
    const char* message;
  } cases[] = {
      {"zeros8000.png", fx::kDefaultMaxPixels, "8000x8000 pixels is above the limit of 33554432 pixels"},
      {"header8192.png", int64_t{1} << 30, ""},
      {"rows8192.png", int64_t{1} << 30, ""},
      {"header8192.jpg", int64_t{1} << 30, "cannot hold the 8192x8192 picture"},
  };
  for (const auto& c : cases) {
    resetPeakRss();
    const long before = peakRssMB();
    fx::Image img;
    std::string err;
    EXPECT_FALSE(fx::loadImage(tempPath(c.name), img, err, c.limit)) << c.name;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    EXPECT_NE(err.find(tempPath(c.name)), std::string::npos) << c.name << ": " << err;
    // 8192x8192 RGBA would be 256 MB.
    EXPECT_LT(peakRssMB() - before, 32) << c.name;
  }
}
