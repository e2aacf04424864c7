// Reads a video clip with FFmpeg's libraries: the best video stream decoded
// to RGBA pictures (optionally scaled into a letterboxed size), each with its
// presentation time, and the audio packets passed through untouched for
// stream copy. Anything wrong with the file is a message, never a crash.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "media/fit.h"
#include "media/image_io.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace media {

struct ClipInfo {
  int width = 0, height = 0;  // coded picture size
  double frameRate = 0;       // average, 0 when unknown
  double duration = -1;       // of the video stream in seconds, -1 when unknown
  int64_t frameCount = -1;    // estimate from duration and rate, -1 when unknown
  std::string codec;
  int timeBaseNum = 1, timeBaseDen = 1;  // of the video stream's timestamps
};

// What a file holds, judged by its content (its name plays no part): one
// picture (a single-image format), a clip (a video stream of several
// frames, or a picture-sequence pattern such as img_%03d.png), or nothing
// FFmpeg reads (missing, or not a media file).
enum class MediaKind { Unreadable, Picture, Clip };
MediaKind probeMedia(const std::string& path);

struct ClipFrame {
  fx::Image image;   // straight alpha, top row first, the output size
  double time = 0;   // seconds from the start of the clip
  int64_t pts = 0;   // in the video stream's time base, from the start of the clip
};

class ClipReader {
 public:
  ClipReader() = default;
  ~ClipReader();
  ClipReader(const ClipReader&) = delete;
  ClipReader& operator=(const ClipReader&) = delete;

  // Refuses clips whose frames are larger than `maxPixels` (as declared, and
  // any frame decoded later), before the decoder makes a frame buffer.
  bool open(const std::string& path, std::string& error, int64_t maxPixels = fx::kDefaultMaxPixels);
  void close();
  const ClipInfo& info() const { return info_; }

  // Frames come out placed into width x height as `fit` says (letterboxed:
  // the picture's aspect kept, centred on opaque black). 0 x 0 keeps the
  // clip's size.
  void setOutputSize(int width, int height, fx::Fit fit = fx::Fit::Letterbox);
  int outputWidth() const { return outW_; }
  int outputHeight() const { return outH_; }

  // Keep the audio packets read from now on (for stream copy).
  void keepAudio(bool keep) { keepAudio_ = keep; }

  // The next frames are the first at or after `seconds` from the clip start.
  bool seek(double seconds, std::string& error);

  enum class Status { Frame, End, Failed };
  // Decodes the next frame. End at the end of the clip; Failed with a message
  // when the file is damaged (frames already returned stay valid).
  Status next(ClipFrame& frame, std::string& error);

  // True when the clip ended before its declared length or with a read or
  // decoding error: the file is damaged or truncated.
  bool endedEarly() const { return endedEarly_; }
  const std::string& earlyEndReason() const { return earlyEndReason_; }

  // Audio streams of the clip, and the packets kept so far in file order.
  std::vector<const AVStream*> audioStreams() const;
  // Takes the oldest kept packet (the caller frees it with av_packet_free);
  // null when there is none.
  AVPacket* takeAudioPacket();

  // The timestamps of every video frame in the file (from the packets, in
  // the video stream's time base from the clip start), sorted, by a quick
  // pass over the file that decodes nothing. Knows totals before rendering.
  bool scanFrameTimes(std::vector<int64_t>& pts, std::string& error) const;

  // Clip start in the container's microseconds (subtracted from every time).
  int64_t startMicroseconds() const { return startUs_; }

 private:
  bool convert(ClipFrame& out, std::string& error);
  Status receive(ClipFrame& frame, std::string& error);

  std::string path_;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  SwsContext* sws_ = nullptr;
  int video_ = -1;
  int64_t maxPixels_ = fx::kDefaultMaxPixels;
  ClipInfo info_;
  int outW_ = 0, outH_ = 0;
  fx::Fit fit_ = fx::Fit::Letterbox;
  int64_t startUs_ = 0;
  int64_t skipBeforePts_ = INT64_MIN;  // after a seek: frames earlier than this are dropped
  double lastTime_ = -1;
  bool keepAudio_ = false;
  bool flushed_ = false;
  bool endedEarly_ = false;
  std::string earlyEndReason_;
  std::deque<AVPacket*> audio_;
};

// FFmpeg's text for one of its error codes.
std::string avErrorText(int code);

// Keeps FFmpeg's own log to errors: its encoder statistics and notes are
// noise in a tool's output.
void quietLibraryLog();

}  // namespace media
