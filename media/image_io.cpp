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

// The size check every format shares: a clear message naming the limit.
bool sizeAllowed(int64_t w, int64_t h, int64_t maxPixels, std::string& message) {
  if (w > 0 && h > 0 && w * h <= maxPixels) return true;
  message = "picture of " + std::to_string(w) + "x" + std::to_string(h) + " pixels " +
            (w > 0 && h > 0 ? "is above the limit of " + std::to_string(maxPixels) + " pixels (--max-pixels)"
                            : "is empty");
  return false;
}

// One bit at least for every 8x8 block of the first component in Huffman
// coded data: a file shorter than that cannot hold the picture its header
// declares. (Arithmetic coding has no such floor.)
int64_t jpegMinBytes(int64_t w, int64_t h) { return ((w + 7) / 8) * ((h + 7) / 8) / 8; }

int64_t fileSize(FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long n = std::ftell(f);
  std::rewind(f);
  return n;
}

struct PngFailure {
  std::jmp_buf jump;
  char message[160];
};

void pngError(png_structp png, png_const_charp message) {
  auto* fail = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(fail->message, sizeof fail->message, "%s", message);
  std::longjmp(fail->jump, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// Reads every row of the file through one row buffer, so that the picture
// buffer is made only for data known to exist (a header alone can declare
// gigabytes). Checks the size limit first. Kept free of objects with
// destructors between setjmp and longjmp.
bool pngRowsPresent(FILE* f, int64_t maxPixels, PngFailure& fail, std::vector<uint8_t>& row, std::string& message) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &fail, pngError, pngWarning);
  if (!png) {
    message = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  fail.message[0] = 0;
  if (!info || setjmp(fail.jump)) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    message = fail.message[0] ? fail.message : "out of memory";
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  const int64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (!sizeAllowed(w, h, maxPixels, message)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  row.resize(png_get_rowbytes(png, info));
  for (int pass = 0; pass < passes; ++pass)
    for (int64_t y = 0; y < h; ++y) png_read_row(png, row.data(), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool loadPng(const std::string& path, Image& out, std::string& error, int64_t maxPixels) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    error = path + ": cannot open";
    return false;
  }
  {
    PngFailure fail;
    std::vector<uint8_t> row;
    std::string message;
    if (!pngRowsPresent(f.get(), maxPixels, fail, row, message)) {
      error = path + ": " + message;
      return false;
    }
  }
  std::rewind(f.get());
  if (!png_image_begin_read_from_stdio(&img, f.get())) {
    error = path + ": " + img.message;
    return false;
  }
  std::string message;
  if (!sizeAllowed(img.width, img.height, maxPixels, message)) {  // the file changed under us
    png_image_free(&img);
    error = path + ": " + message;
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
bool decodeJpeg(FILE* f, int64_t fileBytes, int64_t maxPixels, jpeg_decompress_struct& cinfo, JpegError& err,
                std::vector<uint8_t>& rgb, int& w, int& h, std::string& message) {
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
  if (!sizeAllowed(cinfo.output_width, cinfo.output_height, maxPixels, message)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Progressive files are read whole into coefficient buffers sized from the
  // header, so the header must first be plausible for the file's size.
  if (!cinfo.arith_code && fileBytes < jpegMinBytes(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    message = "truncated JPEG: " + std::to_string(fileBytes) + " bytes cannot hold the " +
              std::to_string(cinfo.image_width) + "x" + std::to_string(cinfo.image_height) +
              " picture its header declares";
    return false;
  }
  w = static_cast<int>(cinfo.output_width);
  h = static_cast<int>(cinfo.output_height);
  jpeg_start_decompress(&cinfo);
  // Rows are added as they arrive: the buffer never gets ahead of the data.
  while (cinfo.output_scanline < cinfo.output_height) {
    rgb.resize(rgb.size() + static_cast<size_t>(w) * 3);
    JSAMPROW row = rgb.data() + static_cast<size_t>(cinfo.output_scanline) * w * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (cinfo.err->num_warnings > 0) break;  // the rest would be made up
  }
  if (cinfo.err->num_warnings == 0) jpeg_finish_decompress(&cinfo);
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

bool loadJpeg(const std::string& path, Image& out, std::string& error, int64_t maxPixels) {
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
  const int64_t bytes = fileSize(f.get());
  if (!decodeJpeg(f.get(), bytes, maxPixels, cinfo, err, rgb, w, h, message)) {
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

bool loadImage(const std::string& path, Image& out, std::string& error, int64_t maxPixels) {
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
  if (std::memcmp(sig, pngSig, 8) == 0) return loadPng(path, out, error, maxPixels);
  if (sig[0] == 0xFF && sig[1] == 0xD8 && sig[2] == 0xFF) return loadJpeg(path, out, error, maxPixels);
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
