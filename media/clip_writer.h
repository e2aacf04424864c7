// Writes a video clip with FFmpeg's libraries: RGBA frames encoded as H.264
// (yuv420p) into MP4, QuickTime or Matroska, chosen by the file's extension,
// with audio streams copied in unchanged.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace media {

struct WriterSettings {
  int width = 0, height = 0;             // of the frames given; odd sizes are padded by one pixel
  int timeBaseNum = 1, timeBaseDen = 25; // of the timestamps given to writeVideo
  double frameRate = 25;                 // nominal, for rate control
  int crf = 23;                          // H.264 constant rate factor, 0..51
  std::string preset = "veryfast";       // H.264 speed preset
  // Written as it goes, for a process that may end any moment: no encoder
  // delay, a key frame every second, and Matroska clusters (or MP4
  // fragments) of half a second flushed to the file as they close. A file
  // cut off there still plays up to its last whole cluster.
  bool growing = false;
};

class ClipWriter {
 public:
  ClipWriter() = default;
  ~ClipWriter();
  ClipWriter(const ClipWriter&) = delete;
  ClipWriter& operator=(const ClipWriter&) = delete;

  // True for the extensions this writer makes: .mp4, .mov, .mkv.
  static bool handles(const std::string& path);

  // Sets up the encoder; nothing is written yet.
  bool open(const std::string& path, const WriterSettings& settings, std::string& error);
  // Adds a stream-copied audio stream. False with a note when the container
  // cannot hold its codec (the stream is then left out).
  bool addAudioStream(const AVStream* input, std::string& note);
  // Creates the file and writes the header: `path` as given to open, or
  // `file` when given (a temporary name; the format still follows `path`).
  bool begin(std::string& error, const std::string& file = "");

  // One frame of premultiplied RGBA (shown over black), rows `stride` bytes
  // apart starting at `rgba` (negative for bottom-up). Timestamps rise.
  bool writeVideo(const uint8_t* rgba, ptrdiff_t stride, int64_t pts, std::string& error);
  // An audio packet read from the clip (its stream_index that of the input
  // stream), its times moved back by `offsetUs`. Takes the packet's contents;
  // packets of streams not added are dropped.
  bool writeAudio(AVPacket* packet, int64_t offsetUs, std::string& error);

  // Drains the encoder and closes the file, which is then complete.
  bool finish(std::string& error);

  int encodedWidth() const { return encW_; }
  int encodedHeight() const { return encH_; }
  bool padded() const { return encW_ != settings_.width || encH_ != settings_.height; }

 private:
  bool drain(bool flush, std::string& error);
  void release();

  struct AudioMap {
    const AVStream* in;
    AVStream* out;
  };
  WriterSettings settings_;
  std::string path_;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  AVStream* video_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::vector<AudioMap> audio_;
  int encW_ = 0, encH_ = 0;
  int64_t maxDuration_ = 0;
  int64_t lastPts_ = INT64_MIN, lastGap_ = 0;  // of the frames given, in the encoder's ticks  // the longest packet duration the container stores, in the stream's ticks
  bool begun_ = false;
};

}  // namespace media
