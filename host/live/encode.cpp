/*
 * Turns frames into JPEG or PNG bytes held in memory, using libjpeg and libpng. encodeJpeg flips
 * the bottom-up frame into top-down row pointers. Fully opaque rows point straight into the
 * source, and rows with any transparency point into a reused scratch buffer; compress then hands
 * the rows to libjpeg. Both libraries report errors by long-jumping: JpegError pairs libjpeg's
 * error manager with a jump buffer and a message, and writePng uses libpng's own jump buffer. PNG
 * output is appended to a std::string through a write callback.
 */
#include "host/live/encode.h"

#include <png.h>

#include <cstdio>
#include <csetjmp>
#include <cstdlib>

#include <jpeglib.h>

namespace host::live {

namespace {

// The error manager must be the first member, because libjpeg hands back a pointer to it and
// jpegFail casts that pointer to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  // Never returns. Control goes back to the setjmp in compress, which copies the message out and
  // destroys the compressor.
  std::longjmp(e->jump, 1);
}

// Compresses the prepared RGBX rows; kept apart from the caller so that
// nothing with a destructor lives across the longjmp.
bool compress(JSAMPROW* rows, int width, int height, int quality, unsigned char** buffer, unsigned long* size,
              char* message) {
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = &jpegFail;
  // setjmp returns 0 on the first pass. A nonzero return means jpegFail jumped here from inside a
  // libjpeg call.
  if (setjmp(err.jump)) {
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  // libjpeg allocates *buffer itself and grows it as needed. The caller releases it with free().
  jpeg_mem_dest(&c, buffer, size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = 4;
  // JCS_EXT_RGBX reads four bytes per pixel and ignores the fourth, which lets opaque source rows
  // be passed without copying.
  c.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  c.dct_method = JDCT_IFAST;
  jpeg_start_compress(&c, TRUE);
  // jpeg_write_scanlines may accept fewer rows than it is offered, so the loop resumes at
  // next_scanline until every row is written.
  while (c.next_scanline < c.image_height)
    jpeg_write_scanlines(&c, rows + c.next_scanline, c.image_height - c.next_scanline);
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// Output goes to a string in memory, so there is nothing to flush.
void pngFlush(png_structp) {}

bool writePng(const fx::Image& image, std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // If libpng fails later it jumps back here. The write struct, and the info struct when it
  // exists, are destroyed and false is returned.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, out, &pngWrite, &pngFlush);
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A low zlib level, which favours speed over size.
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) png_write_row(png, const_cast<png_bytep>(image.pixel(0, y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool encodeJpeg(const uint8_t* src, int width, int height, int quality, std::vector<uint8_t>& scratch,
                std::string& out, std::string& error) {
  if (width <= 0 || height <= 0) {
    error = "empty frame";
    return false;
  }
  // Opaque rows go to the encoder as they are (the fourth byte is skipped);
  // rows with transparency are composited over the checkerboard first.
  const size_t rowBytes = size_t(width) * 4;
  std::vector<JSAMPROW> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Output row y comes from source row height-1-y, which flips the bottom-up input. With height
    // 360, output row 0 reads source row 359.
    const uint8_t* s = src + size_t(height - 1 - y) * rowBytes;
    bool opaque = true;
    for (int x = 0; x < width && opaque; ++x) opaque = s[size_t(x) * 4 + 3] == 255;
    if (opaque) {
      rows[size_t(y)] = const_cast<JSAMPROW>(s);
      continue;
    }
    // The scratch buffer grows to a whole frame only when some row needs compositing, and it keeps
    // that size across calls.
    if (scratch.size() != size_t(height) * rowBytes) scratch.resize(size_t(height) * rowBytes);
    uint8_t* d = &scratch[size_t(y) * rowBytes];
    rows[size_t(y)] = d;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      const unsigned a = s[3];
      // Checker cells are 8x8 pixels. A cell is grey 102 when (x/8 + y/8) is odd and 153 when it
      // is even.
      const unsigned bg = ((x >> 3) + (y >> 3)) & 1 ? 102u : 153u;
      for (int c = 0; c < 3; ++c) {
        // Premultiplied colour already holds c*a, so only bg*(1-a) is added, with rounding. Alpha
        // 0 over 153 adds 153; alpha 128 adds (153*127+127)/255 = 76.
        const unsigned v = s[c] + (bg * (255u - a) + 127u) / 255u;
        // Clamped, because a premultiplied channel above its alpha would otherwise pass 255.
        d[c] = uint8_t(v > 255 ? 255 : v);
      }
    }
  }
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const bool ok = compress(rows.data(), width, height, quality, &buffer, &size, message);
  if (ok) out.assign(reinterpret_cast<const char*>(buffer), size);
  // Called on both paths, since libjpeg may have allocated the buffer before it failed.
  std::free(buffer);
  if (!ok) error = std::string("JPEG encoding failed: ") + message;
  return ok;
}

bool encodePng(const fx::Image& image, std::string& out, std::string& error) {
  // Cleared first, because writePng only appends.
  out.clear();
  if (image.empty() || !writePng(image, &out)) {
    error = "PNG encoding failed";
    return false;
  }
  return true;
}

}  // namespace host::live
