/*
 * Reads PNG and JPEG files into 8-bit RGBA images and writes RGBA images out as PNG. loadImage
 * checks the first bytes, rewinds, and hands the open file to the PNG or the JPEG reader. Both
 * readers check the size against kMaxImageSide before allocating, so a huge header cannot force a
 * huge buffer. On any failure, out is reset to empty and the error names the path. savePng refuses
 * an image whose buffer does not match its size.
 */
#include "host/image.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace host {

namespace {

// Lets the unique_ptr close the file on every return path of loadImage.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool loadPng(FILE* f, Image& out, std::string& error) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&img, f)) {
    error = img.message;
    return false;
  }
  // The size is checked straight after the header is read, before any pixel buffer exists. At the
  // 16384-pixel limit on both sides, the RGBA buffer is 16384 * 16384 * 4 bytes, which is 1 GiB.
  if (img.width == 0 || img.height == 0 || img.width > kMaxImageSide || img.height > kMaxImageSide) {
    png_image_free(&img);
    error = "picture size " + std::to_string(img.width) + "x" + std::to_string(img.height) + " is not supported";
    return false;
  }
  // Setting the format after the header read makes libpng convert whatever the file stores into
  // 8-bit RGBA when it finishes.
  img.format = PNG_FORMAT_RGBA;
  out.width = int(img.width);
  out.height = int(img.height);
  out.rgba.assign(size_t(img.width) * img.height * 4, 0);
  // Row stride 0 means tightly packed rows of width * 4 bytes, with no background colour given.
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
    error = img.message;
    png_image_free(&img);
    return false;
  }
  return true;
}

// The error manager must stay the first member, so jpegFail can cast cinfo->err back to the whole
// struct and reach jump and message.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error_exit, which ends the process. It formats the message and jumps
// back to the setjmp in decodeJpeg instead.
void jpegFail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  cinfo->err->format_message(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Decodes into `rgb` (plain bytes, no C++ objects live across the longjmp).
bool decodeJpeg(FILE* f, int& width, int& height, std::vector<uint8_t>& rgb, std::string& error) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  // Nonzero only when jpegFail jumped here, and the decompressor is destroyed before the message
  // is copied out.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    error = err.message;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // Asking for RGB makes greyscale and colour files both give three bytes per pixel, which matches
  // the buffer size below.
  cinfo.out_color_space = JCS_RGB;
  // Checked before jpeg_start_decompress, so an oversized picture is rejected before its buffer is
  // allocated.
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > kMaxImageSide ||
      cinfo.image_height > kMaxImageSide) {
    error = "picture size is not supported";
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  width = int(cinfo.output_width);
  height = int(cinfo.output_height);
  rgb.resize(size_t(width) * size_t(height) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each scanline is written at output_scanline * width * 3, so rows land top row first.
    JSAMPROW row = &rgb[size_t(cinfo.output_scanline) * size_t(width) * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  // libjpeg pads a truncated or damaged file with grey and only warns; a
  // picture with made-up rows is not what the user gave us.
  const long warnings = cinfo.err->num_warnings;
  jpeg_destroy_decompress(&cinfo);
  if (warnings > 0) {
    error = "truncated or damaged JPEG data";
    return false;
  }
  return true;
}

// Widens RGB to RGBA with opaque alpha. For example, pixel i = 2 takes rgb bytes 6 to 8 into rgba
// bytes 8 to 10, and byte 11 is set to 255.
bool loadJpeg(FILE* f, Image& out, std::string& error) {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  if (!decodeJpeg(f, w, h, rgb, error)) return false;
  out.width = w;
  out.height = h;
  out.rgba.resize(size_t(w) * size_t(h) * 4);
  for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
    out.rgba[i * 4 + 0] = rgb[i * 3 + 0];
    out.rgba[i * 4 + 1] = rgb[i * 3 + 1];
    out.rgba[i * 4 + 2] = rgb[i * 3 + 2];
    out.rgba[i * 4 + 3] = 255;
  }
  return true;
}

}  // namespace

bool loadImage(const std::string& path, Image& out, std::string& error) {
  // Cleared first, so out never keeps a previous picture when this call fails early.
  out = Image{};
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  unsigned char magic[8] = {};
  size_t n = std::fread(magic, 1, sizeof magic, f.get());
  // Rewound so each reader starts at byte 0, including the signature it checks itself.
  std::rewind(f.get());
  bool ok = false;
  std::string why;
  // A file shorter than the bytes a check needs falls through to "not a PNG or JPEG file".
  if (n >= 8 && png_sig_cmp(magic, 0, 8) == 0) ok = loadPng(f.get(), out, why);
  else if (n >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) ok = loadJpeg(f.get(), out, why);
  else why = "not a PNG or JPEG file";
  if (!ok) {
    // Drops any partly filled image left by a reader that failed midway.
    out = Image{};
    error = "cannot read '" + path + "': " + why;
  }
  return ok;
}

bool savePng(const std::string& path, const Image& image, std::string& error) {
  // The buffer must hold exactly width * height * 4 bytes. A 2x2 image needs 16.
  if (image.empty() || image.rgba.size() != size_t(image.width) * size_t(image.height) * 4) {
    error = "nothing to write";
    return false;
  }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(image.width);
  img.height = png_uint_32(image.height);
  img.format = PNG_FORMAT_RGBA;
  // Stride 0 means tightly packed rows, and no colormap is given.
  if (!png_image_write_to_file(&img, path.c_str(), 0, image.rgba.data(), 0, nullptr)) {
    error = "cannot write '" + path + "': " + img.message;
    return false;
  }
  return true;
}

}  // namespace host
