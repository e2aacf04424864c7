#include "media/image_io.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <png.h>

namespace fx {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool loadPng(const std::string& path, Image& out, std::string& error) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    error = path + ": " + img.message;
    return false;
  }
  if (img.width == 0 || img.height == 0 || int64_t{img.width} * img.height > kMaxImagePixels) {
    png_image_free(&img);
    error = path + ": picture size out of range";
    return false;
  }
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr)) {
    error = path + ": " + img.message;
    png_image_free(&img);
    return false;
  }
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.rgba.swap(pixels);
  return true;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegExit(j_common_ptr cinfo) {
  JpegError* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Decodes into `rows` (RGB); kept free of objects with destructors between
// setjmp and longjmp.
bool decodeJpeg(FILE* f, jpeg_decompress_struct& cinfo, JpegError& err, std::vector<uint8_t>& rgb, int& w, int& h,
                std::string& message) {
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegExit;
  err.message[0] = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    message = err.message;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_calc_output_dimensions(&cinfo);
  if (cinfo.output_width == 0 || cinfo.output_height == 0 ||
      int64_t{cinfo.output_width} * cinfo.output_height > kMaxImagePixels) {
    jpeg_destroy_decompress(&cinfo);
    message = "picture size out of range";
    return false;
  }
  w = static_cast<int>(cinfo.output_width);
  h = static_cast<int>(cinfo.output_height);
  rgb.resize(static_cast<size_t>(w) * h * 3);
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rgb.data() + static_cast<size_t>(cinfo.output_scanline) * w * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  // libjpeg pads a truncated or damaged file with grey and only warns; a
  // picture with made-up rows is not what the user gave us.
  const long warnings = cinfo.err->num_warnings;
  jpeg_destroy_decompress(&cinfo);
  if (warnings > 0) {
    message = "truncated or damaged JPEG data";
    return false;
  }
  return true;
}

bool loadJpeg(const std::string& path, Image& out, std::string& error) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    error = path + ": cannot open";
    return false;
  }
  jpeg_decompress_struct cinfo;
  JpegError err;
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  std::string message;
  if (!decodeJpeg(f.get(), cinfo, err, rgb, w, h, message)) {
    error = path + ": " + message;
    return false;
  }
  out.width = w;
  out.height = h;
  out.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    out.rgba[i * 4 + 0] = rgb[i * 3 + 0];
    out.rgba[i * 4 + 1] = rgb[i * 3 + 1];
    out.rgba[i * 4 + 2] = rgb[i * 3 + 2];
    out.rgba[i * 4 + 3] = 255;
  }
  return true;
}

}  // namespace

bool loadImage(const std::string& path, Image& out, std::string& error) {
  out = Image{};
  uint8_t sig[8] = {};
  {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
      error = path + ": cannot open";
      return false;
    }
    if (std::fread(sig, 1, sizeof sig, f.get()) != sizeof sig) {
      error = path + ": too short to be a picture";
      return false;
    }
  }
  static const uint8_t pngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::memcmp(sig, pngSig, 8) == 0) return loadPng(path, out, error);
  if (sig[0] == 0xFF && sig[1] == 0xD8 && sig[2] == 0xFF) return loadJpeg(path, out, error);
  error = path + ": neither PNG nor JPEG";
  return false;
}

bool savePng(const std::string& path, int width, int height, int channels, const uint8_t* data,
             std::string& error) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(width);
  img.height = static_cast<png_uint_32>(height);
  switch (channels) {
    case 1: img.format = PNG_FORMAT_GRAY; break;
    case 3: img.format = PNG_FORMAT_RGB; break;
    case 4: img.format = PNG_FORMAT_RGBA; break;
    default: error = "savePng: channels must be 1, 3 or 4"; return false;
  }
  if (width <= 0 || height <= 0) {
    error = "savePng: empty picture";
    return false;
  }
  if (!png_image_write_to_file(&img, path.c_str(), 0, data, 0, nullptr)) {
    error = path + ": " + img.message;
    return false;
  }
  return true;
}

}  // namespace fx
