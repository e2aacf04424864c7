#include "media/clip_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "media/picture_sequence.h"

namespace media {

std::string avErrorText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

void quietLibraryLog() { av_log_set_level(AV_LOG_ERROR); }

namespace {

// Matroska keeps a stream's length as a text tag ("HH:MM:SS.nnnnnnnnn").
double durationTag(const AVStream* st) {
  const AVDictionaryEntry* e = av_dict_get(st->metadata, "DURATION", nullptr, 0);
  if (!e) return -1;
  int h = 0, m = 0;
  double s = 0;
  if (std::sscanf(e->value, "%d:%d:%lf", &h, &m, &s) != 3 || h < 0 || m < 0 || s < 0) return -1;
  return h * 3600.0 + m * 60.0 + s;
}

}  // namespace

ClipReader::~ClipReader() { close(); }

void ClipReader::close() {
  for (AVPacket* p : audio_) av_packet_free(&p);
  audio_.clear();
  sws_freeContext(sws_);
  sws_ = nullptr;
  av_packet_free(&pkt_);
  av_frame_free(&frame_);
  avcodec_free_context(&dec_);
  avformat_close_input(&fmt_);
  video_ = -1;
  info_ = {};
  flushed_ = endedEarly_ = false;
  earlyEndReason_.clear();
  lastTime_ = -1;
  skipBeforePts_ = INT64_MIN;
}

namespace {

// A name with a '%' that is no existing file, and a valid pattern: numbered
// pictures read as the frames of a clip.
bool isSequencePattern(const std::string& path) {
  std::error_code ec;
  if (!PictureSequence::isPattern(path) || std::filesystem::exists(path, ec)) return false;
  PictureSequence seq;
  std::string ignored;
  return seq.parse(path, ignored, true);
}

// The format of a local file by its first bytes alone: the name is not shown
// to the probe, so a Motion JPEG stream called .png is still a clip.
const AVInputFormat* formatByContent(const std::string& path) {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  AVIOContext* pb = nullptr;
  const int rc = avio_open2(&pb, ("file:" + path).c_str(), AVIO_FLAG_READ, nullptr, &opts);
  av_dict_free(&opts);
  if (rc < 0) return nullptr;
  const AVInputFormat* format = nullptr;
  if (av_probe_input_buffer2(pb, &format, "", nullptr, 0, 0) < 0) format = nullptr;
  avio_closep(&pb);
  return format;
}

// The path names local files and nothing else: no other protocols (pipes,
// network, concatenation) however the name is spelt; a sequence pattern
// names numbered local pictures.
int openLocal(AVFormatContext** fmt, const std::string& path) {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  const AVInputFormat* format = nullptr;
  if (isSequencePattern(path)) {
    format = av_find_input_format("image2");
    av_dict_set(&opts, "pattern_type", "sequence", 0);
    av_dict_set(&opts, "start_number_range", "2", 0);  // numbered from 0 or 1
  } else {
    format = formatByContent(path);
  }
  int rc = avformat_open_input(fmt, ("file:" + path).c_str(), format, &opts);
  av_dict_free(&opts);
  return rc;
}

// The ceiling for FFmpeg's decoders (an int), which they check before making
// a picture buffer, on the picture widened to their row alignment. Ours is
// checked exactly on every decoded frame, with a message; theirs only bounds
// what a hostile file can make them allocate, so it leaves room for the
// alignment and for a stream that grows a little.
int decoderPixelLimit(int64_t maxPixels) { return int(std::min<int64_t>(2 * maxPixels + (1 << 22), INT_MAX)); }

// Reads the streams' parameters. Probing decodes a few frames, so its
// decoders get the pixel budget too: a header declaring a huge picture makes
// them fail rather than allocate it.
int probeStreams(AVFormatContext* fmt, int64_t maxPixels) {
  std::vector<AVDictionary*> opts(fmt->nb_streams, nullptr);
  for (AVDictionary*& d : opts) av_dict_set_int(&d, "max_pixels", decoderPixelLimit(maxPixels), 0);
  int rc = avformat_find_stream_info(fmt, opts.empty() ? nullptr : opts.data());
  for (AVDictionary*& d : opts) av_dict_free(&d);
  return rc;
}

// Opaque black around the picture's place. Painted for every frame: the
// image may hold an earlier frame placed differently (a stream that changes
// its picture size midway).
std::string pixelLimitText(int64_t maxPixels) {
  return "the limit of " + std::to_string(maxPixels) + " pixels (--max-pixels)";
}

}  // namespace

MediaKind probeMedia(const std::string& path) {
  if (isSequencePattern(path)) return MediaKind::Clip;
  AVFormatContext* fmt = nullptr;
  if (openLocal(&fmt, path) < 0) return MediaKind::Unreadable;
  // Streams as the header gives them; no decoding.
  int video = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(fmt->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      video = int(i);
      break;
    }
  MediaKind kind = MediaKind::Unreadable;
  if (video >= 0) {
    // A single-image format holds one picture; anything else is a clip once
    // its video stream has a second frame.
    const char* name = fmt->iformat->name;
    const size_t n = std::strlen(name);
    const bool imageFormat = !std::strcmp(name, "image2") || (n > 5 && !std::strcmp(name + n - 5, "_pipe"));
    int frames = 0;
    AVPacket* pkt = av_packet_alloc();
    for (int reads = 0; pkt && frames < 2 && reads < 1000 && av_read_frame(fmt, pkt) >= 0; ++reads) {
      frames += pkt->stream_index == video ? 1 : 0;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    kind = frames < 2 && imageFormat ? MediaKind::Picture : MediaKind::Clip;
  }
  avformat_close_input(&fmt);
  return kind;
}

bool ClipReader::open(const std::string& path, std::string& error, int64_t maxPixels) {
  close();
  path_ = path;
  maxPixels_ = maxPixels;
  int rc = openLocal(&fmt_, path);
  if (rc < 0) {
    error = "'" + path + "' is not a video file FFmpeg reads (" + avErrorText(rc) + ")";
    return false;
  }
  // The sizes the header declares, taken before probing: a decoder that
  // refuses a frame above the budget leaves its stream with no size at all.
  struct Size {
    int64_t w, h;
  };
  std::vector<Size> declared;
  for (unsigned i = 0; i < fmt_->nb_streams; ++i)
    declared.push_back({fmt_->streams[i]->codecpar->width, fmt_->streams[i]->codecpar->height});
  auto sizeRefusal = [&](Size sz) {
    return "'" + path + "': video of " + std::to_string(sz.w) + "x" + std::to_string(sz.h) + " pixels is above " +
           pixelLimitText(maxPixels_);
  };
  rc = probeStreams(fmt_, maxPixels_);
  if (rc < 0) {
    for (unsigned i = 0; i < declared.size(); ++i)
      if (fmt_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && declared[i].w * declared[i].h > maxPixels_) {
        error = sizeRefusal(declared[i]);
        close();
        return false;
      }
    error = "'" + path + "': cannot read its streams (" + avErrorText(rc) + ")";
    close();
    return false;
  }
  const AVCodec* codec = nullptr;
  video_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (video_ < 0 || (fmt_->streams[video_]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    error = "'" + path + "' has no video stream";
    close();
    return false;
  }
  AVStream* st = fmt_->streams[video_];
  if (!codec) {
    error = "'" + path + "': no decoder for its video codec '" + avcodec_get_name(st->codecpar->codec_id) + "'";
    close();
    return false;
  }
  // The header's size counts as well as what probing found: a size above
  // the budget in either is refused.
  int64_t w = st->codecpar->width, h = st->codecpar->height;
  if (size_t(video_) < declared.size()) {
    const Size d = declared[size_t(video_)];
    if (w <= 0 || h <= 0 || d.w * d.h > maxPixels_) {
      w = d.w;
      h = d.h;
    }
  }
  if (w <= 0 || h <= 0 || w * h > maxPixels_) {
    // Without a size in the header, probing found none either: the decoder
    // may have refused a first frame above the budget.
    error = w > 0 && h > 0 ? sizeRefusal({w, h})
                           : "'" + path + "': its video has no picture size (or frames above " +
                                 pixelLimitText(maxPixels_) + ")";
    close();
    return false;
  }
  dec_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  pkt_ = av_packet_alloc();
  if (!dec_ || !frame_ || !pkt_ || avcodec_parameters_to_context(dec_, st->codecpar) < 0) {
    error = "out of memory opening '" + path + "'";
    close();
    return false;
  }
  dec_->pkt_timebase = st->time_base;
  // A stream may change its picture size later: frames above the budget are
  // refused inside the decoder, before their buffers are made.
  dec_->max_pixels = decoderPixelLimit(maxPixels_);
  rc = avcodec_open2(dec_, codec, nullptr);
  if (rc < 0) {
    error = "'" + path + "': cannot open its video decoder (" + avErrorText(rc) + ")";
    close();
    return false;
  }

  info_.width = int(w);
  info_.height = int(h);
  info_.codec = codec->name;
  info_.timeBaseNum = st->time_base.num;
  info_.timeBaseDen = st->time_base.den;
  AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  info_.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    info_.duration = double(st->duration) * av_q2d(st->time_base);
  else
    info_.duration = durationTag(st);
  if (info_.duration > 0 && info_.frameRate > 0) info_.frameCount = std::llround(info_.duration * info_.frameRate);
  startUs_ = fmt_->start_time != AV_NOPTS_VALUE ? fmt_->start_time : 0;
  outW_ = info_.width;
  outH_ = info_.height;
  return true;
}

bool ClipReader::scanFrameTimes(std::vector<int64_t>& pts, std::string& error) const {
  pts.clear();
  if (!fmt_) return false;
  AVFormatContext* fmt = nullptr;
  int rc = openLocal(&fmt, path_);
  if (rc >= 0) rc = probeStreams(fmt, maxPixels_);
  if (rc < 0 || int(fmt->nb_streams) <= video_) {
    error = "'" + path_ + "': cannot scan it (" + avErrorText(rc) + ")";
    avformat_close_input(&fmt);
    return false;
  }
  const AVStream* st = fmt->streams[video_];
  const int64_t origin = av_rescale_q(startUs_, av_get_time_base_q(), st->time_base);
  AVPacket* pkt = av_packet_alloc();
  while (pkt && av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == video_) {
      int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (t != AV_NOPTS_VALUE) pts.push_back(t - origin);
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  std::sort(pts.begin(), pts.end());
  return true;
}

void ClipReader::setOutputSize(int width, int height, fx::Fit fit) {
  fit_ = fit;
  outW_ = width > 0 ? width : info_.width;
  outH_ = height > 0 ? height : info_.height;
}

std::vector<const AVStream*> ClipReader::audioStreams() const {
  std::vector<const AVStream*> out;
  if (!fmt_) return out;
  for (unsigned i = 0; i < fmt_->nb_streams; ++i)
    if (fmt_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) out.push_back(fmt_->streams[i]);
  return out;
}

AVPacket* ClipReader::takeAudioPacket() {
  if (audio_.empty()) return nullptr;
  AVPacket* p = audio_.front();
  audio_.pop_front();
  return p;
}

bool ClipReader::seek(double seconds, std::string& error) {
  if (!fmt_) return false;
  if (!(seconds >= 0)) {
    error = "cannot seek to a negative time";
    return false;
  }
  const AVStream* st = fmt_->streams[video_];
  const int64_t targetUs = startUs_ + int64_t(seconds * 1e6);
  // Some files cannot seek; reading on from where we are and dropping the
  // frames before the target still gives the right frames, only slower.
  if (avformat_seek_file(fmt_, -1, INT64_MIN, targetUs, targetUs, 0) >= 0) {
    avcodec_flush_buffers(dec_);
    for (AVPacket* p : audio_) av_packet_free(&p);
    audio_.clear();
    flushed_ = false;
  }
  // Half a tick of slack: a frame stamped at exactly the target counts.
  const int64_t origin = av_rescale_q(startUs_, av_get_time_base_q(), st->time_base);
  skipBeforePts_ = origin + int64_t(std::floor(seconds / av_q2d(st->time_base) + 0.5));
  return true;
}

bool ClipReader::convert(ClipFrame& out, std::string& error) {
  const int w = frame_->width, h = frame_->height;
  if (w <= 0 || h <= 0) {
    error = "a frame of the clip has an impossible size";
    return false;
  }
  if (int64_t(w) * h > maxPixels_) {
    error = "a frame of the clip of " + std::to_string(w) + "x" + std::to_string(h) + " pixels is above " +
            pixelLimitText(maxPixels_);
    return false;
  }
  // The picture placed into the output as the fit says, with its display
  // aspect; a sample aspect that makes no sense counts as square.
  AVRational sar = frame_->sample_aspect_ratio.num > 0 ? frame_->sample_aspect_ratio : AVRational{1, 1};
  double aspect = double(w) * av_q2d(sar) / double(h);
  const fx::Placement place = fx::placePicture(w, h, aspect, outW_, outH_, fit_);
  const int sw = place.dstW, sh = place.dstH, x0 = place.dstX, y0 = place.dstY;
  if (place.srcW != w || place.srcH != h) {
    frame_->crop_left = size_t(place.srcX);
    frame_->crop_top = size_t(place.srcY);
    frame_->crop_right = size_t(w - place.srcX - place.srcW);
    frame_->crop_bottom = size_t(h - place.srcY - place.srcH);
    if (av_frame_apply_cropping(frame_, AV_FRAME_CROP_UNALIGNED) < 0) {
      error = "cannot crop a frame of the clip";
      return false;
    }
  }

  fx::Image& img = out.image;
  if (img.width != outW_ || img.height != outH_) {
    img.width = outW_;
    img.height = outH_;
    img.rgba.resize(size_t(outW_) * size_t(outH_) * 4);
  }
  fx::paintBars(img, place);
  const int flags = SWS_BILINEAR | SWS_ACCURATE_RND;
  SwsContext* ctx = sws_getCachedContext(sws_, frame_->width, frame_->height, AVPixelFormat(frame_->format), sw, sh, AV_PIX_FMT_RGBA, flags,
                                         nullptr, nullptr, nullptr);
  if (!ctx) {
    error = std::string("cannot convert the clip's pixel format '") +
            (av_get_pix_fmt_name(AVPixelFormat(frame_->format)) ? av_get_pix_fmt_name(AVPixelFormat(frame_->format))
                                                                : "?") +
            "'";
    return false;
  }
  sws_ = ctx;
  // Colours as the clip declares them (BT.709 for HD, full range for JPEG-style YUV).
  int space = frame_->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(frame_->colorspace);
  int fullRange = frame_->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  int *invTable = nullptr, *table = nullptr, srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws_getColorspaceDetails(sws_, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >=
      0) {
    sws_setColorspaceDetails(sws_, sws_getCoefficients(space), fullRange || srcRange, table, dstRange, brightness,
                             contrast, saturation);
  }
  uint8_t* dst[4] = {img.pixel(x0, y0), nullptr, nullptr, nullptr};
  int dstStride[4] = {outW_ * 4, 0, 0, 0};
  if (sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, dstStride) != sh) {
    error = "cannot convert a frame of the clip";
    return false;
  }
  return true;
}

ClipReader::Status ClipReader::receive(ClipFrame& out, std::string& error) {
  const AVStream* st = fmt_->streams[video_];
  const double tick = av_q2d(st->time_base);
  const int64_t origin = av_rescale_q(startUs_, av_get_time_base_q(), st->time_base);
  for (;;) {
    int rc = avcodec_receive_frame(dec_, frame_);
    if (rc == AVERROR(EAGAIN)) return Status::End;  // "needs input", told apart by the caller
    if (rc == AVERROR_EOF) return Status::End;
    if (rc < 0) {
      endedEarly_ = true;
      earlyEndReason_ = "damaged video data (" + avErrorText(rc) + ")";
      continue;
    }
    int64_t pts = frame_->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) {
      // No timestamp: one frame period after the last.
      double period = info_.frameRate > 0 ? 1.0 / info_.frameRate : 1.0 / 25.0;
      pts = origin + std::llround((lastTime_ < 0 ? 0.0 : lastTime_ + period) / tick);
    }
    if (pts < skipBeforePts_) {
      av_frame_unref(frame_);
      continue;
    }
    out.pts = pts - origin;
    out.time = double(out.pts) * tick;
    lastTime_ = out.time;
    bool ok = convert(out, error);
    av_frame_unref(frame_);
    return ok ? Status::Frame : Status::Failed;
  }
}

ClipReader::Status ClipReader::next(ClipFrame& out, std::string& error) {
  if (!fmt_) {
    error = "no clip open";
    return Status::Failed;
  }
  for (;;) {
    Status s = receive(out, error);
    if (s != Status::End) return s;
    if (flushed_) break;  // the decoder has given everything
    int rc = av_read_frame(fmt_, pkt_);
    if (rc < 0) {
      if (rc != AVERROR_EOF) {
        endedEarly_ = true;
        earlyEndReason_ = "cannot read on (" + avErrorText(rc) + ")";
      }
      avcodec_send_packet(dec_, nullptr);
      flushed_ = true;
      continue;
    }
    if (pkt_->stream_index == video_ && pkt_->size == 0) {
      // A dropped frame in AVI: an empty packet would tell the decoder the
      // stream has ended.
      av_packet_unref(pkt_);
    } else if (pkt_->stream_index == video_) {
      rc = avcodec_send_packet(dec_, pkt_);
      if (rc < 0 && rc != AVERROR(EAGAIN)) {
        endedEarly_ = true;
        earlyEndReason_ = "damaged video data (" + avErrorText(rc) + ")";
      }
      av_packet_unref(pkt_);
    } else if (keepAudio_ && fmt_->streams[pkt_->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      AVPacket* kept = av_packet_alloc();
      if (!kept) {
        error = "out of memory";
        return Status::Failed;
      }
      av_packet_move_ref(kept, pkt_);
      audio_.push_back(kept);
    } else {
      av_packet_unref(pkt_);
    }
  }
  // A clip that stops well short of the length its header declares was cut off.
  if (!endedEarly_ && info_.duration > 0) {
    double period = info_.frameRate > 0 ? 1.0 / info_.frameRate : 0.04;
    double end = lastTime_ < 0 ? 0 : lastTime_ + period;
    if (end + 2 * period + 0.05 < info_.duration) {
      endedEarly_ = true;
      char buf[120];
      std::snprintf(buf, sizeof buf, "the clip ends at %.2f s of its declared %.2f s", end, info_.duration);
      earlyEndReason_ = buf;
    }
  }
  return Status::End;
}

}  // namespace media
