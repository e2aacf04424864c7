#include "host/live/encode.h"

#include <png.h>

#include <cstdio>
#include <csetjmp>
#include <cstdlib>

#include <jpeglib.h>

namespace host::live {

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

// Compresses the prepared RGB rows; kept apart from the caller so that
// nothing with a destructor lives across the longjmp.
bool compress(const uint8_t* rgb, int width, int height, int quality, unsigned char** buffer, unsigned long* size,
              char* message) {
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = &jpegFail;
  if (setjmp(err.jump)) {
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, buffer, size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  c.dct_method = JDCT_IFAST;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(c.next_scanline) * size_t(width) * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void pngFlush(png_structp) {}

bool writePng(const fx::Image& image, std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, out, &pngWrite, &pngFlush);
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) png_write_row(png, const_cast<png_bytep>(image.pixel(0, y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool encodeJpeg(const uint8_t* src, int width, int height, int quality, std::vector<uint8_t>& rgb, std::string& out,
                std::string& error) {
  if (width <= 0 || height <= 0) {
    error = "empty frame";
    return false;
  }
  rgb.resize(size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + size_t(height - 1 - y) * size_t(width) * 4;
    uint8_t* d = &rgb[size_t(y) * size_t(width) * 3];
    for (int x = 0; x < width; ++x, s += 4, d += 3) {
      const unsigned a = s[3];
      if (a == 255) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        continue;
      }
      const unsigned bg = ((x >> 3) + (y >> 3)) & 1 ? 102u : 153u;
      for (int c = 0; c < 3; ++c) {
        const unsigned v = s[c] + (bg * (255u - a) + 127u) / 255u;
        d[c] = uint8_t(v > 255 ? 255 : v);
      }
    }
  }
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const bool ok = compress(rgb.data(), width, height, quality, &buffer, &size, message);
  if (ok) out.assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  if (!ok) error = std::string("JPEG encoding failed: ") + message;
  return ok;
}

bool encodePng(const fx::Image& image, std::string& out, std::string& error) {
  out.clear();
  if (image.empty() || !writePng(image, &out)) {
    error = "PNG encoding failed";
    return false;
  }
  return true;
}

}  // namespace host::live
