#include "host/clip_render.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <strings.h>
#include <thread>

#include "host/output_file.h"
#include "host/progress.h"
#include "host/virtual_clock.h"
#include "media/clip_reader.h"
#include "media/clip_writer.h"
#include "media/picture_sequence.h"

namespace host {

namespace {

int runFailed(const std::string& msg) {
  std::fprintf(stderr, "fxhost: %s\n", msg.c_str());
  return 1;
}

bool endsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// The clip's audio packets go out as far as the video has got, so that a
// render that stops early keeps sound and picture of the same length.
class AudioCopy {
 public:
  AudioCopy(media::ClipReader& reader, media::ClipWriter& writer, double cutStart, int64_t offsetUs)
      : reader_(reader), writer_(writer), cutStart_(cutStart), offsetUs_(offsetUs) {}

  // Writes the kept packets that start before `until` (seconds from the clip
  // start); later ones wait. Packets before the cut are dropped.
  bool writeUntil(double until, std::string& error) {
    while (AVPacket* p = waiting_ ? waiting_ : reader_.takeAudioPacket()) {
      waiting_ = nullptr;
      double t = timeOf(p);
      if (t >= until) {
        waiting_ = p;
        return true;
      }
      bool ok = t < cutStart_ - 1e-6 ? (av_packet_unref(p), true) : writer_.writeAudio(p, offsetUs_, error);
      av_packet_free(&p);
      if (!ok) return false;
    }
    return true;
  }
  ~AudioCopy() {
    av_packet_free(&waiting_);
    while (AVPacket* p = reader_.takeAudioPacket()) av_packet_free(&p);
  }

 private:
  double timeOf(const AVPacket* p) const {
    int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (ts == AV_NOPTS_VALUE) return cutStart_;  // no time: goes out with its neighbours
    for (const AVStream* st : reader_.audioStreams())
      if (st->index == p->stream_index) return double(ts) * av_q2d(st->time_base) - double(reader_.startMicroseconds()) / 1e6;
    return cutStart_;
  }

  media::ClipReader& reader_;
  media::ClipWriter& writer_;
  double cutStart_;
  int64_t offsetUs_;
  AVPacket* waiting_ = nullptr;
};

}  // namespace

bool outputKind(const std::string& out, OutputKind& kind, std::string& error) {
  if (media::PictureSequence::isPattern(out)) {
    media::PictureSequence seq;
    if (!seq.parse(out, error)) return false;
    kind = OutputKind::Sequence;
    return true;
  }
  if (endsWith(out, ".png")) {
    kind = OutputKind::Picture;
    return true;
  }
  if (media::ClipWriter::handles(out)) {
    kind = OutputKind::Video;
    return true;
  }
  error = "'" + out + "': unknown output extension (use .png, a .png sequence like frame_%05d.png, .mp4, .mov or .mkv)";
  return false;
}

bool isPictureFile(const std::string& path) {
  switch (media::probeMedia(path)) {
    case media::MediaKind::Picture: return true;
    case media::MediaKind::Clip: return false;
    case media::MediaKind::Unreadable: break;
  }
  // Nothing FFmpeg reads: the picture reader or the clip reader, whichever
  // the name points to, says what is wrong with it.
  return endsWith(path, ".png") || endsWith(path, ".jpg") || endsWith(path, ".jpeg");
}

int renderClip(const PluginLibrary& lib, const ClipJob& job, const SetParams& setParams) {
  std::string error;
  OutputKind kind;
  if (!outputKind(job.out, kind, error)) return runFailed(error);
  StopOnInterrupt stop;
  media::ClipReader reader;
  if (!reader.open(job.in, error, job.maxPixels)) return runFailed(error);
  reader.setOutputSize(job.settings.width, job.settings.height, job.settings.fit);
  const media::ClipInfo& info = reader.info();
  const double tick = double(info.timeBaseNum) / double(info.timeBaseDen);
  const double period = info.frameRate > 0 ? 1.0 / info.frameRate : 1.0 / 25.0;
  const double cutEnd = job.duration >= 0 ? job.start + job.duration : std::numeric_limits<double>::infinity();
  auto inCut = [&](double t) { return t >= job.start - tick / 2 && t < cutEnd - tick / 2; };

  // The frames to render, known before the first: totals for the progress
  // line, and the time of the last frame, where every ramp arrives.
  std::vector<int64_t> scanned;
  int64_t planned = 0;
  double lastPlanned = -1;
  if (reader.scanFrameTimes(scanned, error)) {
    for (int64_t p : scanned) {
      if (!inCut(double(p) * tick)) continue;
      if (job.frames > 0 && planned == job.frames) break;
      ++planned;
      lastPlanned = double(p) * tick;
    }
  }

  if (job.start > 0 && !reader.seek(job.start, error)) return runFailed(error);
  const bool copyAudio = job.audio && kind == OutputKind::Video;
  reader.keepAudio(copyAudio);
  media::ClipFrame frame;
  media::ClipReader::Status status = reader.next(frame, error);
  if (status == media::ClipReader::Status::Failed) return runFailed(error);
  if (status == media::ClipReader::Status::End || !inCut(frame.time))
    return runFailed("'" + job.in + "' has no frames" + (job.start > 0 || job.duration >= 0 ? " in the given range" : "") +
                     (reader.endedEarly() ? " (" + reader.earlyEndReason() + ")" : ""));

  FrameRenderer r;
  RenderSettings rs = job.settings;
  rs.width = rs.height = 0;  // the reader places the picture
  if (!r.init(lib, frame.image, rs, error)) return runFailed(error);
  std::vector<ParamRamp> ramps;
  if (!setParams(r, ramps)) return 1;
  const int w = r.width(), h = r.height();

  // Every file is written under a temporary name and moved into place when
  // complete; the input is never replaced.
  OutputFile video(job.out, job.in);
  media::ClipWriter writer;
  media::PictureSequence sequence;
  if (kind == OutputKind::Sequence) sequence.parse(job.out, error);
  if (kind == OutputKind::Video) {
    media::WriterSettings ws;
    ws.width = w;
    ws.height = h;
    ws.timeBaseNum = info.timeBaseNum;
    ws.timeBaseDen = info.timeBaseDen;
    ws.frameRate = 1.0 / period;
    ws.crf = job.crf;
    ws.preset = job.preset;
    if (!writer.open(job.out, ws, error)) return runFailed(error);
    if (copyAudio)
      for (const AVStream* st : reader.audioStreams()) {
        std::string note;
        if (!writer.addAudioStream(st, note)) std::fprintf(stderr, "fxhost: note: %s\n", note.c_str());
      }
    if (!writer.begin(error, video.temporary())) return runFailed(error);
    if (writer.padded())
      std::fprintf(stderr, "fxhost: note: %dx%d padded to %dx%d for H.264\n", w, h, writer.encodedWidth(),
                   writer.encodedHeight());
  }

  // The cut starts at the first frame rendered: output timestamps count from
  // there, and the audio moves with them.
  const double firstTime = frame.time;
  const int64_t origin = job.start > 0 ? frame.pts : 0;
  const double cutStart = job.start > 0 ? firstTime : -std::numeric_limits<double>::infinity();
  AudioCopy audio(reader, writer, cutStart,
                  reader.startMicroseconds() + int64_t(std::llround(double(origin) * tick * 1e6)));
  if (!job.realtime) {
    virtualClockAddCaller(lib.entryPoint());
    // A plugin that uses the host's C++ runtime reads the clock through it.
    virtualClockAddCaller(reinterpret_cast<const void*>(&std::chrono::steady_clock::now));
  }

  Progress progress(planned > 0 ? planned : -1);
  // Realtime pacing counts from the moment the first frame is presented.
  std::chrono::steady_clock::time_point wallStart{};
  std::vector<uint8_t> pixels;
  int64_t rendered = 0, lastPts = std::numeric_limits<int64_t>::min(), skipped = 0;
  double lastTime = firstTime;
  bool clipEnded = false, failed = false, interrupted = false;
  for (;;) {
    if (frame.pts <= lastPts) {
      ++skipped;  // a repeated timestamp: no encoder takes it
    } else {
      if (!r.updateInput(frame.image, error)) {
        failed = true;
        break;
      }
      if (!ramps.empty()) {
        double f = lastPlanned > firstTime ? (frame.time - firstTime) / (lastPlanned - firstTime) : 1.0;
        f = f < 0 ? 0 : (f > 1 ? 1 : f);
        for (const ParamRamp& ramp : ramps) r.setParam(ramp.index, float(ramp.from + (ramp.to - ramp.from) * f));
      }
      uint32_t answer;
      if (job.realtime) {
        if (rendered == 0) wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(wallStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(frame.time - firstTime)));
        answer = r.processFrameAt(frame.time);
      } else {
        VirtualClockScope clock(frame.time);
        answer = r.processFrameAt(frame.time);
      }
      if (answer != ffgl::kSuccess) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "the plugin refused the frame at %.3f s", frame.time);
        error = buf;
        failed = true;
        break;
      }
      pixels = r.readPremultiplied();
      if (kind == OutputKind::Video) {
        const uint8_t* top = pixels.data() + size_t(h - 1) * size_t(w) * 4;
        if (!writer.writeVideo(top, -ptrdiff_t(w) * 4, frame.pts - origin, error) ||
            !audio.writeUntil(frame.time + period, error)) {
          failed = true;
          break;
        }
      } else if (kind == OutputKind::Sequence) {
        if (!savePngSafely(sequence.path(rendered + 1), unpremultiplyFlipped(pixels, w, h), job.in, error)) {
          failed = true;
          break;
        }
      }
      ++rendered;
      lastPts = frame.pts;
      lastTime = frame.time;
      progress.frameDone();
      if (job.frames > 0 && rendered >= job.frames) break;
    }
    if (StopOnInterrupt::requested()) {
      interrupted = true;
      break;
    }
    status = reader.next(frame, error);
    if (status == media::ClipReader::Status::Failed) {
      failed = true;
      break;
    }
    if (status == media::ClipReader::Status::End) {
      clipEnded = true;
      break;
    }
    if (!inCut(frame.time)) break;
  }

  // Stopped by Ctrl-C or by the end of a damaged clip, the output is
  // completed and put in place: a playable file of what was rendered. A
  // failed render leaves whatever file was there before.
  std::string finishError;
  bool finished = true;
  if (kind == OutputKind::Video) {
    finished = audio.writeUntil(clipEnded && job.duration < 0 ? std::numeric_limits<double>::infinity()
                                                              : std::min(lastTime + period, cutEnd),
                                finishError) &&
               writer.finish(finishError) && !failed && video.commit(finishError);
  } else if (kind == OutputKind::Picture && rendered > 0 && !failed) {
    finished = savePngSafely(job.out, unpremultiplyFlipped(pixels, w, h), job.in, finishError);
  }
  char note[96] = "";
  if (interrupted) std::snprintf(note, sizeof note, " (stopped by Ctrl-C)");
  if (skipped) std::snprintf(note + std::strlen(note), sizeof note - std::strlen(note),
                             " (%lld frames with repeated timestamps left out)", (long long)skipped);
  progress.finish(note);
  if (failed) return runFailed(error);
  if (!finished) return runFailed(finishError);
  std::printf("%s (%dx%d, %lld frame%s)\n", job.out.c_str(), w, h, (long long)rendered, rendered == 1 ? "" : "s");
  if (reader.endedEarly())
    return runFailed("'" + job.in + "' is damaged or truncated: " + reader.earlyEndReason() + "; rendered the " +
                     std::to_string(rendered) + " frames it had");
  return interrupted ? 130 : 0;
}

bool grabClipFrame(const std::string& path, int width, int height, fx::Fit fit, double seconds, int64_t maxPixels,
                   fx::Image& out, double& time, std::string& error) {
  media::ClipReader reader;
  if (!reader.open(path, error, maxPixels)) return false;
  reader.setOutputSize(width, height, fit);
  if (seconds > 0 && !reader.seek(seconds, error)) return false;
  media::ClipFrame frame;
  media::ClipReader::Status s = reader.next(frame, error);
  if (s == media::ClipReader::Status::Failed) return false;
  if (s == media::ClipReader::Status::End) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "no frame at or after %.3f s", seconds);
    error = "'" + path + "' has " + buf;
    return false;
  }
  out = std::move(frame.image);
  time = frame.time;
  return true;
}

bool clipDuration(const std::string& path, int64_t maxPixels, double& seconds, std::string& error) {
  media::ClipReader reader;
  if (!reader.open(path, error, maxPixels)) return false;
  seconds = reader.info().duration;
  if (seconds > 0) return true;
  std::vector<int64_t> pts;
  if (!reader.scanFrameTimes(pts, error)) return false;
  if (pts.empty()) {
    error = "'" + path + "' has no video frames";
    return false;
  }
  const double period = reader.info().frameRate > 0 ? 1.0 / reader.info().frameRate : 0;
  seconds = double(pts.back()) * double(reader.info().timeBaseNum) / double(reader.info().timeBaseDen) + period;
  return true;
}

}  // namespace host
