// Feeds arbitrary bytes to the clip reader behind fxhost, as a file (an
// in-memory one): FFmpeg's demuxers and decoders, then our conversion. Every
// frame it returns must be a whole picture of the output size; every refusal
// must come with a message.
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/clip_reader.h"

namespace {

// Small enough that no input makes the process large or an input slow, big
// enough for every real picture size up to 1024x1024.
constexpr int64_t kMaxPixels = int64_t{1} << 20;
// Frames read from one input: its first few show every path of the reader.
constexpr int kMaxFrames = 24;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "clip_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  media::quietLibraryLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("clip", 0);
  if (fd < 0) fail("no memfd");
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) fail("cannot write memfd");
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  media::ClipReader reader;
  std::string error;
  if (!reader.open(path, error, kMaxPixels)) {
    if (error.empty()) fail("refusal without a message");
    return 0;
  }
  const media::ClipInfo& info = reader.info();
  if (info.width <= 0 || info.height <= 0 || int64_t{info.width} * info.height > kMaxPixels)
    fail("accepted clip has a size outside the limit");

  std::vector<int64_t> times;
  error.clear();
  if (!reader.scanFrameTimes(times, error) && error.empty()) fail("scan failed without a message");

  reader.keepAudio(true);
  media::ClipFrame frame;
  for (int n = 0; n < kMaxFrames; ++n) {
    error.clear();
    const media::ClipReader::Status s = reader.next(frame, error);
    if (s == media::ClipReader::Status::End) break;
    if (s == media::ClipReader::Status::Failed) {
      if (error.empty()) fail("failure without a message");
      break;
    }
    const fx::Image& img = frame.image;
    if (img.width != reader.outputWidth() || img.height != reader.outputHeight() ||
        img.rgba.size() != static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 4)
      fail("frame of the wrong size");
    if (!std::isfinite(frame.time)) fail("frame without a finite time");
    while (AVPacket* p = reader.takeAudioPacket()) av_packet_free(&p);
  }
  while (AVPacket* p = reader.takeAudioPacket()) av_packet_free(&p);
  if (reader.endedEarly() && reader.earlyEndReason().empty()) fail("early end without a reason");
  return 0;
}
