/*
 * Provides the live host's inputs. A still picture is fitted once to the output size. A stream
 * source runs a thread per start that decodes either a clip through media::ClipReader, looping by
 * seeking to zero, or an FFmpeg device through DeviceReader. The thread sleeps until each frame's
 * timestamp, then publishes it under the source's mutex. The render side calls start, then
 * takeFrame with the last sequence it saw, and finally stop, and it only ever copies the newest
 * frame. deviceFormat decides between file and device here and in isDeviceInput and probeSize.
 */
#include "host/live/sources.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>

#include "host/test_card.h"
#include "media/clip_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace host::live {

namespace {

using Clock = std::chrono::steady_clock;

// Any existing path counts, a directory included, since only stat's success is tested.
bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// "lavfi:testsrc" yields format "lavfi" and name "testsrc". An input is read as a file when it has
// no colon, when fewer than two characters come before the colon, or when a file by that whole
// name exists. It is also read as a file when FFmpeg knows no such input format, and then `name`
// is left untouched. Device registration runs once per process, even when several source threads
// ask at once.
const AVInputFormat* deviceFormat(const std::string& input, std::string& name) {
  const size_t colon = input.find(':');
  if (colon == std::string::npos || colon < 2 || fileExists(input)) return nullptr;
  static std::once_flag once;
  std::call_once(once, [] { avdevice_register_all(); });
  const AVInputFormat* f = av_find_input_format(input.substr(0, colon).c_str());
  if (f) name = input.substr(colon + 1);
  return f;
}

class PictureSource : public Source {
 public:
  PictureSource(std::string name, fx::Image picture, fx::Fit fit) : picture_(std::move(picture)), fit_(fit) {
    name_ = std::move(name);
  }
  // Refits only when the requested size differs from the cached frame's, so starting the same
  // picture again costs nothing.
  bool start(int width, int height, std::string&) override {
    if (frame_.width != width || frame_.height != height) frame_ = fx::fitPicture(picture_, width, height, fit_);
    return true;
  }
  void stop() override {}
  bool takeFrame(fx::Image& out, uint64_t& sequence) override {
    // A picture has one frame; a source chosen again hands it out again.
    if (sequence == kSequence) return false;
    // A caller passing sequence 0, or one left from another source, gets the frame. A caller
    // passing 1 gets false.
    out = frame_;
    sequence = kSequence;
    return true;
  }

 private:
  static constexpr uint64_t kSequence = 1;
  fx::Image picture_, frame_;
  fx::Fit fit_;
};

// Decodes a device with FFmpeg: the best video stream, frames placed into an
// RGBA picture as the fit says.
class DeviceReader {
 public:
  ~DeviceReader() { close(); }
  // Failures part way leave whatever was allocated in the members, and close(), called by the
  // destructor, frees it. The pixel check multiplies in 64 bits so that large sizes cannot
  // overflow int. width and height come from the stream's parameters and may be 0 for a device
  // that does not report them, a case probeSize checks.
  bool open(const AVInputFormat* format, const std::string& name, int64_t maxPixels, fx::Fit fit, std::string& error) {
    maxPixels_ = maxPixels;
    fit_ = fit;
    int r = avformat_open_input(&fmt_, name.c_str(), format, nullptr);
    if (r < 0) return fail("cannot open '" + name + "': " + media::avErrorText(r), error);
    if ((r = avformat_find_stream_info(fmt_, nullptr)) < 0) return fail(media::avErrorText(r), error);
    const AVCodec* codec = nullptr;
    video_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (video_ < 0 || !codec) return fail("'" + name + "' has no video", error);
    const AVCodecParameters* par = fmt_->streams[video_]->codecpar;
    if (int64_t(par->width) * par->height > maxPixels_) return fail("frames above the pixel limit", error);
    dec_ = avcodec_alloc_context3(codec);
    if (!dec_ || avcodec_parameters_to_context(dec_, par) < 0 || avcodec_open2(dec_, codec, nullptr) < 0)
      return fail("cannot decode '" + name + "'", error);
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    width = par->width;
    height = par->height;
    // False here comes with no message: the frame or packet could not be allocated.
    return frame_ && pkt_;
  }
  // Each av_*_free call nulls its pointer and sws_ is nulled by hand, so close may run again, as
  // it does in the destructor after an explicit close.
  void close() {
    sws_freeContext(sws_);
    sws_ = nullptr;
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    avcodec_free_context(&dec_);
    if (fmt_) avformat_close_input(&fmt_);
  }
  // The next frame into `out` (width x height, placed); false at the end
  // or on an error (message in `error`, empty at a clean end).
  bool next(fx::Image& out, int outW, int outH, double& seconds, std::string& error) {
    // The decoder is drained first. EAGAIN means it needs another packet, so one is read, and
    // packets of other streams are dropped before looping.
    for (;;) {
      int r = avcodec_receive_frame(dec_, frame_);
      if (r == 0) return convert(out, outW, outH, seconds, error);
      if (r != AVERROR(EAGAIN)) {
        if (r != AVERROR_EOF) error = media::avErrorText(r);
        return false;
      }
      r = av_read_frame(fmt_, pkt_);
      if (r < 0) {
        if (r != AVERROR_EOF) error = media::avErrorText(r);
        return false;
      }
      if (pkt_->stream_index == video_) avcodec_send_packet(dec_, pkt_);
      av_packet_unref(pkt_);
    }
  }
  int width = 0, height = 0;

 private:
  static bool fail(const std::string& m, std::string& error) {
    error = m;
    return false;
  }
  // The pixel limit is checked on each frame as well as on open, because a device's frame size can
  // change mid-stream.
  bool convert(fx::Image& out, int outW, int outH, double& seconds, std::string& error) {
    const int w = frame_->width, h = frame_->height;
    if (w <= 0 || h <= 0 || int64_t(w) * h > maxPixels_) {
      av_frame_unref(frame_);
      return fail("a frame above the pixel limit", error);
    }
    const AVRational tb = fmt_->streams[video_]->time_base;
    const int64_t pts = frame_->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : frame_->best_effort_timestamp;
    // Seconds are pts times the stream time base; pts 3003 with time base 1/90000 gives about
    // 0.0334 s. A frame with no timestamp counts as 0.
    seconds = double(pts) * av_q2d(tb);
    AVRational sar = frame_->sample_aspect_ratio.num > 0 ? frame_->sample_aspect_ratio : AVRational{1, 1};
    // The display aspect folds in the sample aspect ratio: 720x576 with 16/15 gives 720*16/15/576,
    // about 1.333.
    const fx::Placement place = fx::placePicture(w, h, double(w) * av_q2d(sar) / double(h), outW, outH, fit_);
    if (place.srcW != w || place.srcH != h) {
      // The crop margins come from the source rectangle placePicture kept. For w 1920, srcX 240
      // and srcW 1440, left and right are both 240.
      frame_->crop_left = size_t(place.srcX);
      frame_->crop_top = size_t(place.srcY);
      frame_->crop_right = size_t(w - place.srcX - place.srcW);
      frame_->crop_bottom = size_t(h - place.srcY - place.srcH);
      if (av_frame_apply_cropping(frame_, AV_FRAME_CROP_UNALIGNED) < 0) {
        av_frame_unref(frame_);
        return fail("cannot crop the device's pictures", error);
      }
    }
    // The scaler is rebuilt only when the frame's size or format, or the placed size, changes.
    sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, AVPixelFormat(frame_->format), place.dstW,
                                place.dstH, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) {
      av_frame_unref(frame_);
      return fail("cannot convert the device's pictures", error);
    }
    // `out` is resized only when the output size changes, so the caller's buffer is reused frame
    // to frame.
    if (out.width != outW || out.height != outH) {
      out.width = outW;
      out.height = outH;
      out.rgba.resize(size_t(outW) * size_t(outH) * 4);
    }
    fx::paintBars(out, place);
    // The destination starts at the placement's top-left pixel and steps by a whole output row
    // (outW*4 bytes), so the dstW x dstH picture lands inside the larger image.
    uint8_t* dst[4] = {out.pixel(place.dstX, place.dstY), nullptr, nullptr, nullptr};
    int stride[4] = {outW * 4, 0, 0, 0};
    sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, stride);
    // Unreferenced so that frame_ can receive the next decoded frame.
    av_frame_unref(frame_);
    return true;
  }
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  SwsContext* sws_ = nullptr;
  int video_ = -1;
  int64_t maxPixels_ = 0;
  fx::Fit fit_ = fx::Fit::Letterbox;
};

// A clip (looping) or a device, read on its own thread and presented at the
// pace of its timestamps.
class StreamSource : public Source {
 public:
  StreamSource(std::string input, int64_t maxPixels, fx::Fit fit) : maxPixels_(maxPixels), fit_(fit) {
    name_ = std::move(input);
  }
  ~StreamSource() override { stop(); }

  // While a thread runs, another start does nothing, so the size from the first start holds until
  // stop. latest_ and latestSeq_ survive stop and start, so the last frame of an earlier run can
  // still be taken until a new one arrives.
  bool start(int width, int height, std::string&) override {
    if (thread_.joinable()) return true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = false;
      error_.clear();
    }
    thread_ = std::thread([this, width, height] { run(width, height); });
    return true;
  }
  // The flag is set under the lock before notifying, so a reader inside sleepUntil cannot miss it.
  // Calling stop without a running thread only sets the flag.
  void stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool takeFrame(fx::Image& out, uint64_t& sequence) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // latestSeq_ 0 means nothing has been published yet. The pixels are copied rather than swapped
    // so latest_ stays whole for the next caller.
    if (latestSeq_ == 0 || latestSeq_ == sequence) return false;
    out.width = latest_.width;
    out.height = latest_.height;
    out.rgba.assign(latest_.rgba.begin(), latest_.rgba.end());
    sequence = latestSeq_;
    return true;
  }
  std::string lastError() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  // Waits until `due` or a stop; true when stopping.
  bool sleepUntil(Clock::time_point due) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_until(lock, due, [this] { return stopping_; });
  }
  bool stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
  }
  void publish(fx::Image& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_.width = frame.width;
    latest_.height = frame.height;
    // Swapping hands the pixels over without a copy.
    latest_.rgba.swap(frame.rgba);
    // The reader gets the earlier buffer back to fill next: it must have the
    // frame's size (it is empty before the first frame).
    frame.rgba.resize(latest_.rgba.size());
    ++latestSeq_;
  }
  void setError(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = e;
  }

  // Runs on the source's own thread; errors go to error_ and the thread then ends.
  void run(int width, int height) {
    std::string device;
    if (const AVInputFormat* format = deviceFormat(name_, device))
      runDevice(format, device, width, height);
    else
      runClip(width, height);
  }

  void runClip(int width, int height) {
    media::ClipReader reader;
    std::string error;
    if (!reader.open(name_, error, maxPixels_)) return setError(error);
    reader.setOutputSize(width, height, fit_);
    media::ClipFrame frame;
    bool any = false;
    while (!stopping()) {
      // One pass through the clip, its frames due at their timestamps.
      const Clock::time_point base = Clock::now();
      bool shown = false;
      for (;;) {
        media::ClipReader::Status s = reader.next(frame, error);
        if (s != media::ClipReader::Status::Frame) {
          if (s == media::ClipReader::Status::Failed) setError(error);
          break;
        }
        // With frame.time 2.0, the frame is published two seconds after the pass began. A stop
        // during the wait ends the thread.
        if (sleepUntil(base + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame.time))))
          return;
        publish(frame.image);
        shown = any = true;
      }
      // An empty first pass reports no frames. An empty later pass ends the thread without a new
      // error. A read failure after some frames sets the error, yet the clip still seeks back and
      // loops.
      if (!shown) {
        if (!any) setError("'" + name_ + "' has no frames");
        return;
      }
      if (!reader.seek(0, error)) return setError(error);
    }
  }

  // Timing is measured from the first frame's arrival. With a first timestamp of 10.0, the frame
  // at 10.5 is due half a second after that. `frame` is reused, and publish hands it the previous
  // buffer to fill.
  void runDevice(const AVInputFormat* format, const std::string& device, int width, int height) {
    DeviceReader reader;
    std::string error;
    if (!reader.open(format, device, maxPixels_, fit_, error)) return setError(error);
    fx::Image frame;
    Clock::time_point base{};
    double first = 0;
    bool started = false;
    while (!stopping()) {
      double t = 0;
      if (!reader.next(frame, width, height, t, error)) {
        // A clean end is reported as the input having ended, so the chooser still shows why the
        // picture stands still.
        setError(error.empty() ? "'" + name_ + "' ended" : error);
        return;
      }
      if (!started) {
        base = Clock::now();
        first = t;
        started = true;
      }
      // Generated inputs (lavfi) come as fast as they are read: keep them to
      // their timestamps. A live device is never ahead of them.
      if (sleepUntil(base + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t - first))))
        return;
      publish(frame);
    }
  }

  int64_t maxPixels_;
  fx::Fit fit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string error_;
  fx::Image latest_;
  uint64_t latestSeq_ = 0;
  std::thread thread_;
};

}  // namespace

bool isDeviceInput(const std::string& input) {
  std::string name;
  return deviceFormat(input, name) != nullptr;
}

// "a/clip.mp4" and "b/clip.mp4" both label as "clip.mp4", so both are shown as given. Empty inputs
// show as "test card" even when repeated.
std::vector<std::string> inputLabels(const std::vector<std::string>& inputs) {
  std::vector<std::string> labels;
  for (const std::string& in : inputs) {
    if (in.empty())
      labels.push_back("test card");
    else if (isDeviceInput(in))
      labels.push_back(in);
    else
      labels.push_back(std::filesystem::path(in).filename().string());
    if (labels.back().empty()) labels.back() = in;  // a path ending in a slash
  }
  std::vector<std::string> shown = labels;
  for (size_t i = 0; i < labels.size(); ++i)
    for (size_t j = 0; j < labels.size(); ++j)
      if (i != j && labels[i] == labels[j]) shown[i] = inputs[i].empty() ? labels[i] : inputs[i];
  return shown;
}

// An empty path uses the built-in test card. A failed load returns null with `error` set by
// loadImage.
std::unique_ptr<Source> makePictureSource(const std::string& path, int64_t maxPixels, fx::Fit fit,
                                          std::string& error) {
  fx::Image picture;
  if (path.empty()) {
    picture = makeTestCard();
  } else if (!fx::loadImage(path, picture, error, maxPixels)) {
    return nullptr;
  }
  return std::make_unique<PictureSource>(path.empty() ? "test card" : path, std::move(picture), fit);
}

std::unique_ptr<Source> makeStreamSource(const std::string& input, int64_t maxPixels, fx::Fit fit) {
  return std::make_unique<StreamSource>(input, maxPixels, fit);
}

// A device is opened only to read its reported size and is closed when `reader` goes out of scope.
// A clip takes its size from ClipReader's info.
bool probeSize(const std::string& input, int64_t maxPixels, int& width, int& height, std::string& error) {
  std::string device;
  if (const AVInputFormat* format = deviceFormat(input, device)) {
    DeviceReader reader;
    if (!reader.open(format, device, maxPixels, fx::Fit::Letterbox, error)) return false;
    width = reader.width;
    height = reader.height;
    if (width <= 0 || height <= 0) {
      error = "'" + input + "' does not say its picture size; give --size";
      return false;
    }
    return true;
  }
  media::ClipReader reader;
  if (!reader.open(input, error, maxPixels)) return false;
  width = reader.info().width;
  height = reader.info().height;
  return true;
}

}  // namespace host::live
