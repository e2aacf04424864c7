/*
 * Writes small synthetic clips with FFmpeg for tests. framePicture draws a recognisable picture
 * for each frame index, and makeClip encodes those pictures at the recipe's millisecond timestamps
 * into the chosen container. Video is FFV1 or, when per-frame sizes are given, Motion JPEG that
 * may change size mid-stream. An optional mono 48 kHz MP2 sine track is written ahead of each
 * video frame so the streams interleave. Writer owns the FFmpeg contexts and packet and frees them
 * on every return path, and its drain moves each ready packet from an encoder into the file.
 */
#include "tests/support/clip_maker.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace testclip {

// The top half holds six colour bars, bar x*6/width, so x = 32 of 64 gives bar 3 (green). The
// bottom half is a grey ramp from 0 at the left to 255 at the right. An 8 x 8 marker straddles the
// middle and moves 4 pixels per frame, wrapping: index 10 at width 64 starts at x = 40.
fx::Image framePicture(int index, int width, int height) {
  static const uint8_t bars[6][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255},
                                     {0, 255, 0},     {255, 0, 255}, {40, 40, 200}};
  fx::Image img;
  img.width = width;
  img.height = height;
  img.rgba.resize(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = img.pixel(x, y);
      if (y < height / 2) {
        const uint8_t* c = bars[x * 6 / width];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
      } else {
        p[0] = p[1] = p[2] = uint8_t(x * 255 / (width - 1));
      }
      const int bx = (index * 4) % width;
      if (x >= bx && x < bx + 8 && y >= height / 2 - 4 && y < height / 2 + 4) p[0] = 255, p[1] = 64, p[2] = 0;
      p[3] = 255;
    }
  return img;
}

namespace {

struct Writer {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* venc = nullptr;
  AVCodecContext* aenc = nullptr;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;
  // Allocated with the Writer. The destructor frees it and both codec contexts, and closes the
  // file only if avio_open set pb.
  AVPacket* pkt = av_packet_alloc();
  ~Writer() {
    av_packet_free(&pkt);
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    if (fmt) {
      if (fmt->pb) avio_closep(&fmt->pb);
      avformat_free_context(fmt);
    }
  }
  // Pulls every packet the encoder has ready. EAGAIN (needs input) and EOF (flushed) both end the
  // loop successfully, while any other error or a failed write returns false. Timestamps are
  // rescaled from the encoder's time base to the stream's before writing.
  bool drain(AVCodecContext* enc, AVStream* st) {
    for (;;) {
      int rc = avcodec_receive_packet(enc, pkt);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return false;
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      if (av_interleaved_write_frame(fmt, pkt) < 0) return false;
    }
  }
};

}  // namespace

bool makeClip(const std::string& path, const ClipSpec& recipe, std::string& error) {
  Writer w;
  // The container string picks the muxer; error gets a reason on every false return.
  if (avformat_alloc_output_context2(&w.fmt, nullptr, recipe.container.c_str(), path.c_str()) < 0) {
    error = "no " + recipe.container + " muxer";
    return false;
  }
  // Motion JPEG frames are each a whole picture: a new encoder at each
  // change of size writes into the one stream.
  const bool mjpeg = !recipe.frameSizes.empty();
  // Motion JPEG takes the full-range YUVJ variant and FFV1 the plain one; frames are converted to
  // this same format.
  const AVPixelFormat encodedFormat = mjpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  // Frees any previous encoder first, so a size change reopens it in place. The millisecond time
  // base lets framesMs serve directly as pts.
  auto openVideoEncoder = [&](int width, int height) {
    avcodec_free_context(&w.venc);
    const AVCodec* c = avcodec_find_encoder(mjpeg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_FFV1);
    w.venc = avcodec_alloc_context3(c);
    w.venc->width = width;
    w.venc->height = height;
    w.venc->pix_fmt = encodedFormat;
    w.venc->time_base = {1, 1000};
    if (!mjpeg) w.venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return avcodec_open2(w.venc, c, nullptr) >= 0;
  };
  if (recipe.video) {
    // Motion JPEG frames carry their own sizes: the encoder starts at the
    // first frame's, the header declares the recipe's (which may be any).
    const int encoderW = mjpeg ? recipe.frameSizes[0][0] : recipe.width;
    const int encoderH = mjpeg ? recipe.frameSizes[0][1] : recipe.height;
    if (!openVideoEncoder(encoderW, encoderH)) {
      error = "cannot open the video encoder";
      return false;
    }
    w.vst = avformat_new_stream(w.fmt, nullptr);
    w.vst->time_base = w.venc->time_base;
    avcodec_parameters_from_context(w.vst->codecpar, w.venc);
    w.vst->codecpar->width = recipe.width;
    w.vst->codecpar->height = recipe.height;
  }
  if (recipe.audioSeconds > 0) {
    const AVCodec* c = avcodec_find_encoder(AV_CODEC_ID_MP2);
    w.aenc = avcodec_alloc_context3(c);
    w.aenc->sample_rate = 48000;
    w.aenc->sample_fmt = AV_SAMPLE_FMT_S16;
    w.aenc->bit_rate = 128000;
    av_channel_layout_default(&w.aenc->ch_layout, 1);
    w.aenc->time_base = {1, 48000};
    if (avcodec_open2(w.aenc, c, nullptr) < 0) {
      error = "cannot open the MP2 encoder";
      return false;
    }
    w.ast = avformat_new_stream(w.fmt, nullptr);
    w.ast->time_base = w.aenc->time_base;
    avcodec_parameters_from_context(w.ast->codecpar, w.aenc);
  }
  // The file is opened only after every stream exists, since the header lists them.
  if (avio_open(&w.fmt->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(w.fmt, nullptr) < 0) {
    error = "cannot write " + path;
    return false;
  }

  AVFrame* frame = av_frame_alloc();
  bool ok = true;
  // Audio first up to each video frame's time, so the file is interleaved.
  int64_t samplesDone = 0;
  // samplesDone persists across calls, so each call carries on where the last video frame stopped.
  const int64_t samplesTotal = int64_t(recipe.audioSeconds * 48000);
  auto audioUntil = [&](double seconds) {
    // Encodes whole encoder frames until the audio reaches the given time or the total, so the end
    // can overshoot. For example, 0.05 s is 2400 samples, sent as three 1152-sample MP2 frames,
    // 3456 samples in all.
    while (ok && w.aenc && samplesDone < samplesTotal && double(samplesDone) / 48000.0 < seconds) {
      av_frame_unref(frame);
      frame->format = AV_SAMPLE_FMT_S16;
      frame->nb_samples = w.aenc->frame_size;
      frame->sample_rate = 48000;
      av_channel_layout_default(&frame->ch_layout, 1);
      av_frame_get_buffer(frame, 0);
      auto* s = reinterpret_cast<int16_t*>(frame->data[0]);
      for (int i = 0; i < frame->nb_samples; ++i)
        s[i] = int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * 440.0 * double(samplesDone + i) / 48000.0)));
      // pts counts samples, matching the 1/48000 time base.
      frame->pts = samplesDone;
      samplesDone += frame->nb_samples;
      ok = avcodec_send_frame(w.aenc, frame) >= 0 && w.drain(w.aenc, w.ast);
    }
  };
  SwsContext* sws = nullptr;
  if (w.venc) {
    for (size_t i = 0; ok && i < recipe.framesMs.size(); ++i) {
      audioUntil(double(recipe.framesMs[i]) / 1000.0);
      // Frames past the end of frameSizes use the recipe's size.
      const int fw = i < recipe.frameSizes.size() ? recipe.frameSizes[i][0] : recipe.width;
      const int fh = i < recipe.frameSizes.size() ? recipe.frameSizes[i][1] : recipe.height;
      // A changed size reopens the encoder before this frame is encoded.
      if ((fw != w.venc->width || fh != w.venc->height) && !openVideoEncoder(fw, fh)) {
        ok = false;
        break;
      }
      fx::Image pic = framePicture(int(i), fw, fh);
      // Reuses the scaler while the size stays the same; it converts RGBA to the encoder's YUV
      // format without resizing.
      sws = sws_getCachedContext(sws, fw, fh, AV_PIX_FMT_RGBA, fw, fh, encodedFormat, SWS_BILINEAR | SWS_ACCURATE_RND,
                                 nullptr, nullptr, nullptr);
      av_frame_unref(frame);
      frame->format = encodedFormat;
      frame->width = fw;
      frame->height = fh;
      av_frame_get_buffer(frame, 0);
      const uint8_t* src[4] = {pic.rgba.data(), nullptr, nullptr, nullptr};
      int stride[4] = {fw * 4, 0, 0, 0};
      sws_scale(sws, src, stride, 0, fh, frame->data, frame->linesize);
      frame->pts = recipe.framesMs[i];
      ok = avcodec_send_frame(w.venc, frame) >= 0 && w.drain(w.venc, w.vst);
    }
    sws_freeContext(sws);
    // A null frame flushes the encoder, and drain writes what it held.
    ok = ok && avcodec_send_frame(w.venc, nullptr) >= 0 && w.drain(w.venc, w.vst);
  }
  // Writes the audio left after the last video frame, or all of it when there is no video.
  audioUntil(1e9);
  if (ok && w.aenc) ok = avcodec_send_frame(w.aenc, nullptr) >= 0 && w.drain(w.aenc, w.ast);
  av_frame_free(&frame);
  // The trailer is written even after an encoding failure, and a failed trailer also makes the
  // call fail.
  if (av_write_trailer(w.fmt) < 0) ok = false;
  if (!ok) error = "cannot encode the test clip";
  return ok;
}

}  // namespace testclip
