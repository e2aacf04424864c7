// The Windows build's picture library: the same interface and refusals as
// image_io.cpp, decoded and encoded with the header-only stb library because
// Debian carries no mingw builds of libpng and libjpeg. Paths are UTF-8 and
// widened for the system.
#include "media/image_io.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace fx {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Empty when the path is not valid UTF-8.
std::wstring widen(const std::string& path) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()), wide.data(), n);
  return wide;
}

FILE* openUtf8(const std::string& path, const wchar_t* mode) {
  std::wstring wide = widen(path);
  return wide.empty() ? nullptr : _wfopen(wide.c_str(), mode);
}

// The whole file; compressed pictures larger than this are refused unread.
constexpr long kMaxFileBytes = long{1} << 30;

bool readFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  File f(openUtf8(path, L"rb"));
  if (!f) {
    error = path + ": cannot open";
    return false;
  }
  if (std::fseek(f.get(), 0, SEEK_END) != 0) {
    error = path + ": cannot read";
    return false;
  }
  long size = std::ftell(f.get());
  if (size < 0 || size > kMaxFileBytes || std::fseek(f.get(), 0, SEEK_SET) != 0) {
    error = path + (size > kMaxFileBytes ? ": file too large" : ": cannot read");
    return false;
  }
  bytes.resize(size_t(size));
  if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
    error = path + ": cannot read";
    return false;
  }
  return true;
}

// stb fills a cut-off JPEG stream with made-up rows instead of failing, so
// look for the end-of-image marker after the last scan header ourselves
// (inside coded data 0xFF is always followed by 0x00 or a restart marker; an
// embedded thumbnail's markers all come before the main image's scans).
bool jpegComplete(const std::vector<uint8_t>& b) {
  size_t lastScan = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xDA) lastScan = i;
  if (lastScan == 0) return false;
  for (size_t i = lastScan + 2; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xD9) return true;
  return false;
}

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

}  // namespace

bool loadImage(const std::string& path, Image& out, std::string& error, int64_t maxPixels) {
  out = Image{};
  std::vector<uint8_t> bytes;
  if (!readFile(path, bytes, error)) return false;
  if (bytes.size() < 8) {
    error = path + ": too short to be a picture";
    return false;
  }
  static const uint8_t pngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const bool png = std::memcmp(bytes.data(), pngSig, 8) == 0;
  const bool jpeg = bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
  if (!png && !jpeg) {
    error = path + ": neither PNG nor JPEG";
    return false;
  }
  if (jpeg && !jpegComplete(bytes)) {
    error = path + ": truncated or damaged JPEG data";
    return false;
  }
  int w = 0, h = 0, channels = 0;
  if (bytes.size() > size_t(INT32_MAX) || !stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels)) {
    error = path + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "cannot decode");
    return false;
  }
  if (w <= 0 || h <= 0 || int64_t{w} * h > maxPixels) {
    error = path + ": picture of " + std::to_string(w) + "x" + std::to_string(h) +
            (w > 0 && h > 0 ? " is above the limit of " + std::to_string(maxPixels) + " pixels (--max-pixels)"
                            : " has no pixels");
    return false;
  }
  std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4));
  if (!pixels) {
    error = path + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "cannot decode");
    return false;
  }
  out.width = w;
  out.height = h;
  out.rgba.assign(pixels.get(), pixels.get() + size_t(w) * size_t(h) * 4);
  return true;
}

namespace {

struct WriteState {
  FILE* file;
  bool ok;
};

void writeBytes(void* context, void* data, int size) {
  auto* s = static_cast<WriteState*>(context);
  if (s->ok && size > 0 && std::fwrite(data, 1, size_t(size), s->file) != size_t(size)) s->ok = false;
}

}  // namespace

bool savePng(const std::string& path, int width, int height, int channels, const uint8_t* data,
             std::string& error) {
  if (channels != 1 && channels != 3 && channels != 4) {
    error = "savePng: channels must be 1, 3 or 4";
    return false;
  }
  if (width <= 0 || height <= 0) {
    error = "savePng: empty picture";
    return false;
  }
  FILE* f = openUtf8(path, L"wb");
  if (!f) {
    error = path + ": cannot create";
    return false;
  }
  WriteState state{f, true};
  int encoded = stbi_write_png_to_func(&writeBytes, &state, width, height, channels, data, width * channels);
  const bool closed = std::fclose(f) == 0;
  if (!encoded || !state.ok || !closed) {
    error = path + ": cannot write";
    _wremove(widen(path).c_str());
    return false;
  }
  return true;
}

}  // namespace fx
