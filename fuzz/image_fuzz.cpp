// Feeds arbitrary bytes to the picture reader behind fxhost and fxmodel, as a
// file (an in-memory one). Whatever it accepts must be a whole picture of the
// size it reports; whatever it refuses must come with a message.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/image_io.h"

namespace {

// Small enough that no input can make the process large, big enough for
// every header shape the decoders handle.
constexpr int64_t kMaxPixels = int64_t{1} << 22;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "image_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("picture", 0);
  if (fd < 0) fail("no memfd");
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) fail("cannot write memfd");
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  fx::Image img;
  std::string error;
  if (fx::loadImage(path, img, error, kMaxPixels)) {
    if (img.width <= 0 || img.height <= 0 || int64_t{img.width} * img.height > kMaxPixels ||
        img.rgba.size() != static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 4)
      fail("accepted picture has the wrong size");
  } else {
    if (error.empty() || !img.empty()) fail("refusal without a message, or with a picture");
  }
  return 0;
}
