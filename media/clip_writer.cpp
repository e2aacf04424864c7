/*
 * Encodes RGBA frames as H.264 and muxes them, along with copied audio packets, into an MP4,
 * QuickTime or Matroska file picked by the path's extension. The calls go in order: open, then
 * addAudioStream for each audio stream, then begin, then writeVideo and writeAudio in any mix,
 * then finish. addAudioStream is refused after begin, and writeVideo is refused before it. Each
 * video frame goes through swscale into one reused yuv420p frame and then the encoder, and drain
 * moves every packet it yields into the muxer, filling in missing durations. release frees
 * everything and resets state, so the same object can be opened again.
 */
#include "media/clip_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "media/clip_reader.h"

namespace media {

namespace {

// Returns the text after the last dot, or "" when there is no dot or the dot sits in a directory
// name: "out.d/clip" gives "", "a/b.MKV" gives "MKV". The pointer is into `path`'s buffer.
const char* extensionOf(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.c_str() + dot + 1;
}

// The muxer for each extension we write.
const char* muxerFor(const std::string& path) {
  // Case is ignored, so ".MP4" maps to "mp4". An empty or unlisted extension yields null, which
  // open reports as an error and handles() turns into false.
  const char* ext = extensionOf(path);
  if (!strcasecmp(ext, "mp4")) return "mp4";
  if (!strcasecmp(ext, "mov")) return "mov";
  if (!strcasecmp(ext, "mkv")) return "matroska";
  return nullptr;
}

}  // namespace

bool ClipWriter::handles(const std::string& path) { return muxerFor(path) != nullptr; }

// An unfinished file is completed here; its error has nowhere to go.
ClipWriter::~ClipWriter() {
  if (begun_) {
    std::string ignored;
    finish(ignored);
  }
  release();
}

// Runs at the start of open and on each failure inside it, so it meets partly built state; every
// pointer is reset so a second call frees nothing twice.
void ClipWriter::release() {
  sws_freeContext(sws_);
  sws_ = nullptr;
  av_packet_free(&pkt_);
  av_frame_free(&frame_);
  avcodec_free_context(&enc_);
  if (fmt_) {
    // After finish, avio_closep has already nulled pb, so the file is closed once.
    if (fmt_->pb && !(fmt_->oformat->flags & AVFMT_NOFILE)) avio_closep(&fmt_->pb);
    avformat_free_context(fmt_);
  }
  fmt_ = nullptr;
  video_ = nullptr;
  audio_.clear();
  begun_ = false;
  // INT64_MIN means no frame given yet; writeVideo measures no gap until a second frame arrives.
  lastPts_ = INT64_MIN;
  lastGap_ = 0;
}

bool ClipWriter::open(const std::string& path, const WriterSettings& s, std::string& error) {
  release();
  const char* muxer = muxerFor(path);
  if (!muxer) {
    error = "'" + path + "': unknown output extension (use .mp4, .mov, .mkv or a .png sequence)";
    return false;
  }
  if (s.width <= 0 || s.height <= 0 || s.timeBaseNum <= 0 || s.timeBaseDen <= 0) {
    error = "bad video settings for '" + path + "'";
    return false;
  }
  settings_ = s;
  path_ = path;
  // yuv420p keeps colour for 2x2 pixel blocks: H.264 wants even sizes.
  encW_ = s.width + (s.width & 1);
  encH_ = s.height + (s.height & 1);

  if (avformat_alloc_output_context2(&fmt_, nullptr, muxer, nullptr) < 0 || !fmt_) {
    error = std::string("FFmpeg has no '") + muxer + "' writer";
    return false;
  }
  // Prefers libx264 by name, else any registered H.264 encoder; the preset, crf and tune results
  // below are not checked, so an encoder lacking those options still opens.
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!codec) {
    error = "FFmpeg has no H.264 encoder";
    release();
    return false;
  }
  video_ = avformat_new_stream(fmt_, nullptr);
  enc_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  pkt_ = av_packet_alloc();
  if (!video_ || !enc_ || !frame_ || !pkt_) {
    error = "out of memory";
    release();
    return false;
  }
  enc_->width = encW_;
  enc_->height = encH_;
  enc_->pix_fmt = AV_PIX_FMT_YUV420P;
  enc_->time_base = AVRational{s.timeBaseNum, s.timeBaseDen};
  // av_d2q turns the rate into a fraction with terms up to 100000, e.g. 29.97 becomes 2997/100.
  if (s.frameRate > 0) enc_->framerate = av_d2q(s.frameRate, 100000);
  enc_->sample_aspect_ratio = AVRational{1, 1};
  // What swscale's RGB to YUV produces by default.
  enc_->colorspace = AVCOL_SPC_SMPTE170M;
  enc_->color_range = AVCOL_RANGE_MPEG;
  if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(enc_->priv_data, "preset", s.preset.c_str(), 0);
  av_opt_set_int(enc_->priv_data, "crf", s.crf, 0);
  if (s.growing) {
    av_opt_set(enc_->priv_data, "tune", "zerolatency", 0);
    // One key frame per rounded frame rate, at least 1: 29.97 gives 30 frames, an unknown rate
    // gives 25.
    enc_->gop_size = std::max(1, int(std::lround(s.frameRate > 0 ? s.frameRate : 25)));
  }
  int rc = avcodec_open2(enc_, codec, nullptr);
  if (rc < 0) {
    error = "cannot open the H.264 encoder (" + avErrorText(rc) + ")";
    release();
    return false;
  }
  // Copied only after avcodec_open2, so parameters the encoder sets when it opens, such as its
  // global header, reach the stream.
  video_->time_base = enc_->time_base;
  avcodec_parameters_from_context(video_->codecpar, enc_);

  frame_->format = AV_PIX_FMT_YUV420P;
  frame_->width = encW_;
  frame_->height = encH_;
  // Allocated once here; writeVideo refills this buffer for every frame.
  if (av_frame_get_buffer(frame_, 0) < 0) {
    error = "out of memory";
    release();
    return false;
  }
  // Same size on both sides: only the pixel format changes, and output lands in the top-left
  // settings.width x settings.height of the padded frame.
  sws_ = sws_getContext(s.width, s.height, AV_PIX_FMT_RGBA, s.width, s.height, AV_PIX_FMT_YUV420P,
                        SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!sws_) {
    error = "cannot set up the colour conversion";
    release();
    return false;
  }
  return true;
}

bool ClipWriter::addAudioStream(const AVStream* in, std::string& note) {
  if (!fmt_ || begun_ || !in) return false;
  const AVCodecID id = in->codecpar->codec_id;
  // Only a definite 1 admits the stream; 0 or an unknown answer leaves it out with a note.
  if (avformat_query_codec(fmt_->oformat, id, FF_COMPLIANCE_NORMAL) != 1) {
    note = std::string("audio stream ") + std::to_string(in->index) + " (" + avcodec_get_name(id) + ") cannot go into a ." +
           extensionOf(path_) + " file; left out";
    return false;
  }
  AVStream* out = avformat_new_stream(fmt_, nullptr);
  if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
    note = "out of memory copying an audio stream";
    return false;
  }
  out->codecpar->codec_tag = 0;  // the container picks its own
  out->time_base = in->time_base;
  av_dict_copy(&out->metadata, in->metadata, 0);
  av_dict_set(&out->metadata, "DURATION", nullptr, 0);  // stale after a cut
  audio_.push_back({in, out});
  return true;
}

bool ClipWriter::begin(std::string& error, const std::string& file) {
  if (!fmt_ || begun_) return false;
  if (!(fmt_->oformat->flags & AVFMT_NOFILE)) {
    // A local file whatever its name looks like.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    // `file` only changes what is opened; error messages and the container choice still use path_.
    int rc = avio_open2(&fmt_->pb, ("file:" + (file.empty() ? path_ : file)).c_str(), AVIO_FLAG_WRITE, nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
      error = "cannot write '" + path_ + "' (" + avErrorText(rc) + ")";
      return false;
    }
  }
  AVDictionary* muxOpts = nullptr;
  // Options for both containers are set; the Matroska one counts milliseconds (500) and the MP4
  // one microseconds (500000), each half a second.
  if (settings_.growing) {
    fmt_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    av_dict_set(&muxOpts, "cluster_time_limit", "500", 0);
    av_dict_set(&muxOpts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&muxOpts, "frag_duration", "500000", 0);
  }
  int rc = avformat_write_header(fmt_, &muxOpts);
  av_dict_free(&muxOpts);  // options the muxer does not have are left in it
  if (rc < 0) {
    error = "cannot start '" + path_ + "' (" + avErrorText(rc) + ")";
    return false;
  }
  // MP4 and QuickTime keep sample durations in 32 bits; Matroska in 64.
  const bool quickTime = !strcmp(fmt_->oformat->name, "mp4") || !strcmp(fmt_->oformat->name, "mov");
  maxDuration_ = quickTime ? int64_t(INT32_MAX) : INT64_MAX;
  begun_ = true;
  return true;
}

// Without flush it returns as soon as the encoder wants more input (EAGAIN); with flush the
// encoder enters draining mode and every held packet comes out until EOF.
bool ClipWriter::drain(bool flush, std::string& error) {
  if (flush) avcodec_send_frame(enc_, nullptr);
  for (;;) {
    int rc = avcodec_receive_packet(enc_, pkt_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) {
      error = "H.264 encoding failed (" + avErrorText(rc) + ")";
      return false;
    }
    // The encoder leaves durations open; MP4 drops a last frame without one.
    // A sparse clip's nominal frame period can be days: no longer than the
    // latest gap between frames, nor a minute, nor what the container stores.
    if (pkt_->duration <= 0 && settings_.frameRate > 0) {
      // Example: at a rate of 0.0001 the period would be 10000 s, cut to 60 s; if the last gap was
      // 50 ticks in a 1/25 time base (2 s), the duration becomes 50 ticks.
      double seconds = std::min(1.0 / settings_.frameRate, 60.0);
      if (lastGap_ > 0) seconds = std::min(seconds, double(lastGap_) * av_q2d(enc_->time_base));
      pkt_->duration = std::max<int64_t>(1, std::llround(seconds / av_q2d(enc_->time_base)));
    }
    // The muxer may change the stream's time base when the header is written, so packets are
    // rescaled into it and only then capped.
    av_packet_rescale_ts(pkt_, enc_->time_base, video_->time_base);
    if (pkt_->duration > maxDuration_) pkt_->duration = maxDuration_;
    pkt_->stream_index = video_->index;
    rc = av_interleaved_write_frame(fmt_, pkt_);
    if (rc < 0) {
      error = "cannot write to '" + path_ + "' (" + avErrorText(rc) + ")";
      return false;
    }
  }
}

bool ClipWriter::writeVideo(const uint8_t* rgba, ptrdiff_t stride, int64_t pts, std::string& error) {
  if (!begun_) {
    error = "the clip writer was not started";
    return false;
  }
  // The encoder may still hold a reference to the frame's buffer; this copies it first if so,
  // keeping earlier frames intact.
  if (av_frame_make_writable(frame_) < 0) {
    error = "out of memory";
    return false;
  }
  const uint8_t* src[4] = {rgba, nullptr, nullptr, nullptr};
  int srcStride[4] = {int(stride), 0, 0, 0};
  sws_scale(sws_, src, srcStride, 0, settings_.height, frame_->data, frame_->linesize);
  // The padding of odd sizes: black.
  if (encW_ != settings_.width)
    for (int y = 0; y < encH_; ++y) frame_->data[0][y * frame_->linesize[0] + encW_ - 1] = 16;
  // Only the luma plane is set: 16 is black in the limited range chosen by color_range.
  if (encH_ != settings_.height) std::memset(frame_->data[0] + (encH_ - 1) * frame_->linesize[0], 16, size_t(encW_));
  // Only a rising timestamp updates the gap: pts 100 then 130 gives 30; an equal one keeps the
  // previous gap.
  if (lastPts_ != INT64_MIN && pts > lastPts_) lastGap_ = pts - lastPts_;
  lastPts_ = pts;
  frame_->pts = pts;
  int rc = avcodec_send_frame(enc_, frame_);
  if (rc < 0) {
    error = "H.264 encoding failed (" + avErrorText(rc) + ")";
    return false;
  }
  return drain(false, error);
}

bool ClipWriter::writeAudio(AVPacket* pkt, int64_t offsetUs, std::string& error) {
  for (const AudioMap& m : audio_) {
    if (m.in->index != pkt->stream_index) continue;
    // Example: offsetUs 2000000 with an input time base of 1/48000 subtracts 96000 ticks from pts
    // and dts.
    const int64_t offset = av_rescale_q(offsetUs, av_get_time_base_q(), m.in->time_base);
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= offset;
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= offset;
    av_packet_rescale_ts(pkt, m.in->time_base, m.out->time_base);
    pkt->stream_index = m.out->index;
    // The byte position read from the input file means nothing in the output.
    pkt->pos = -1;
    int rc = av_interleaved_write_frame(fmt_, pkt);
    if (rc < 0) {
      error = "cannot write audio to '" + path_ + "' (" + avErrorText(rc) + ")";
      return false;
    }
    return true;
  }
  // The packet of a stream that was not added is dropped; this is not an error.
  av_packet_unref(pkt);
  return true;
}

bool ClipWriter::finish(std::string& error) {
  if (!begun_) return false;
  // Cleared first so the destructor does not finish again; the trailer is still written after a
  // failed drain, and the first error is the one kept.
  begun_ = false;
  bool ok = drain(true, error);
  int rc = av_write_trailer(fmt_);
  if (rc < 0 && ok) {
    error = "cannot finish '" + path_ + "' (" + avErrorText(rc) + ")";
    ok = false;
  }
  if (fmt_->pb && !(fmt_->oformat->flags & AVFMT_NOFILE)) {
    rc = avio_closep(&fmt_->pb);
    if (rc < 0 && ok) {
      error = "cannot finish '" + path_ + "' (" + avErrorText(rc) + ")";
      ok = false;
    }
  }
  return ok;
}

}  // namespace media
