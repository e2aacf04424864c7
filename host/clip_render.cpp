/*
 * Renders a plugin's frames into a video, a numbered PNG sequence or a single PNG. renderClip
 * picks the output kind and sends a plugin with no frame inputs to renderSource. Otherwise it
 * drives the plugin from a leading clip: each decoded frame, together with the matching frames of
 * any FollowInput inputs, is handed to a FrameRenderer, rendered at the clip's time and written,
 * while AudioCopy moves the clip's audio along behind the video. Frames run on a virtual clock
 * unless realtime pacing is asked for. grabClipFrame, followingFrame and clipDuration use the same
 * readers for single frames and lengths.
 */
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
#include <memory>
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

// Prints the message with the program prefix and returns 1, the exit code used for failures here.
int runFailed(const std::string& msg) {
  std::fprintf(stderr, "fxhost: %s\n", msg.c_str());
  return 1;
}

// The comparison ignores case, so frame.PNG counts as .png; a suffix longer than the string never
// matches.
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
    // A packet held back by the previous call is looked at first, before anything new is taken
    // from the reader.
    while (AVPacket* p = waiting_ ? waiting_ : reader_.takeAudioPacket()) {
      waiting_ = nullptr;
      double t = timeOf(p);
      // The packet is kept for a later call, so it goes out once the video has reached its time;
      // with until at 2.04 s, a packet at 2.05 s waits.
      if (t >= until) {
        waiting_ = p;
        return true;
      }
      // Packets more than a microsecond before the cut are released and dropped; the rest go to
      // the writer along with offsetUs_.
      bool ok = t < cutStart_ - 1e-6 ? (av_packet_unref(p), true) : writer_.writeAudio(p, offsetUs_, error);
      av_packet_free(&p);
      if (!ok) return false;
    }
    return true;
  }
  // Frees a held packet and drains the reader's remaining audio, so packets the reader still
  // queues are freed as well.
  ~AudioCopy() {
    av_packet_free(&waiting_);
    while (AVPacket* p = reader_.takeAudioPacket()) av_packet_free(&p);
  }

 private:
  // Returns seconds from the clip start: pts 96000 in a 1/48000 time base, with a start of 0.5 s,
  // gives 1.5 s. A packet with no time, or from a stream not listed, takes cutStart_, so it is
  // never dropped as early.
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

// An input of a mixer that follows the frame times of another, placed by
// the fit into the leading clip's frame: a picture that stays, or a clip
// whose newest frame at or before each time is taken; at its end it holds
// its last frame, or starts over.
class FollowInput {
 public:
  // A picture file is fitted once and then shown at every time, since hasPending_ stays false. For
  // a clip, the first frame becomes current and the next one is read ahead.
  bool open(const std::string& path, int width, int height, fx::Fit fit, int64_t maxPixels, bool loop,
            std::string& error) {
    path_ = path;
    width_ = width;
    height_ = height;
    fit_ = fit;
    maxPixels_ = maxPixels;
    loop_ = loop;
    if (isPictureFile(path)) {
      fx::Image picture;
      if (!fx::loadImage(path, picture, error, maxPixels)) return false;
      current_ = fx::fitPicture(picture, width, height, fit);
      return true;
    }
    if (!restart(error)) return false;
    if (!hasPending_) {
      error = "'" + path + "' has no frames";
      return false;
    }
    current_ = pending_.image;  // a copy: the reader decodes the next frame into pending_
    firstTime_ = lastTime_ = pending_.time;
    return advance(error);
  }

  // The frame to show at `t` (seconds from the start of the leading clip).
  bool frameAt(double t, const fx::Image*& out, std::string& error) {
    // Steps through every frame due by t, with a microsecond of tolerance, so after a jump the
    // newest due frame is shown. If none is due yet, the previous frame stays. Once a clip that
    // does not loop has ended, current_ keeps its last frame.
    while (hasPending_ && pending_.time + offset_ <= t + 1e-6) {
      std::swap(current_, pending_.image);
      lastTime_ = pending_.time;
      // count_ counts first-pass frames only; advance uses it for the spacing at the clip's end.
      if (offset_ == 0) ++count_;
      if (!advance(error)) return false;
    }
    out = &current_;
    return true;
  }

 private:
  // Each pass gets a fresh reader because a loop starts the clip from its beginning. Without a
  // frame rate, a frame is taken to last 1/25 s.
  bool restart(std::string& error) {
    reader_ = std::make_unique<media::ClipReader>();
    if (!reader_->open(path_, error, maxPixels_)) return false;
    reader_->setOutputSize(width_, height_, fit_);
    period_ = reader_->info().frameRate > 0 ? 1.0 / reader_->info().frameRate : 1.0 / 25.0;
    return read(error);
  }
  bool read(std::string& error) {
    media::ClipReader::Status st = reader_->next(pending_, error);
    if (st == media::ClipReader::Status::Failed) return false;
    hasPending_ = st == media::ClipReader::Status::Frame;
    return true;
  }
  bool advance(std::string& error) {
    if (!read(error)) return false;
    if (hasPending_ || !loop_) return true;
    // Over again after its length: its frames' span and one more of their
    // spacing (the declared rate when it has one frame).
    const double spacing = count_ > 1 ? (lastTime_ - firstTime_) / double(count_ - 1) : period_;
    // With frames at 0, 0.04 and 0.08 s, the spacing is 0.04 and the offset grows by 0.12, so the
    // second pass's first frame is due at 0.12 s.
    offset_ += lastTime_ - firstTime_ + spacing;
    return restart(error);
  }

  std::string path_;
  int width_ = 0, height_ = 0;
  fx::Fit fit_ = fx::Fit::Letterbox;
  int64_t maxPixels_ = 0;
  bool loop_ = false;
  std::unique_ptr<media::ClipReader> reader_;
  media::ClipFrame pending_;
  bool hasPending_ = false;
  fx::Image current_;
  double firstTime_ = 0, lastTime_ = 0, offset_ = 0, period_ = 0.04;
  // Starts at 1 for the frame that open takes.
  int64_t count_ = 1;  // frames of the first pass shown so far
};

}  // namespace

// The pattern test comes first, because a pattern such as frame_%05d.png also ends in .png. A
// pattern that fails to parse is an error rather than a single picture.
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
  // probeMedia decides; only Unreadable falls through to the extension test below.
  switch (media::probeMedia(path)) {
    case media::MediaKind::Picture: return true;
    case media::MediaKind::Clip: return false;
    case media::MediaKind::Unreadable: break;
  }
  // Nothing FFmpeg reads: the picture reader or the clip reader, whichever
  // the name points to, says what is wrong with it.
  return endsWith(path, ".png") || endsWith(path, ".jpg") || endsWith(path, ".jpeg");
}

namespace {

// A source's frames: times k / fps from 0, into a video, a sequence or the
// last one as a picture.
int renderSource(const PluginLibrary& lib, const ClipJob& job, OutputKind kind, const SetParams& setParams) {
  std::string error;
  StopOnInterrupt stop;
  const double fps = job.settings.fps;
  // --frames wins. Otherwise the duration is rounded to a frame count of at least one: 2.5 s at 30
  // fps gives 75 frames.
  int64_t total = job.frames > 0 ? job.frames : 0;
  if (total == 0 && job.duration > 0) total = std::max<int64_t>(1, std::llround(job.duration * fps));
  if (total == 0) return runFailed("a source renders as many frames as --frames or --duration give; neither was given");
  RenderSettings rs = job.settings;
  // If either side is missing, both are set to 640x360.
  if (rs.width <= 0 || rs.height <= 0) rs.width = 640, rs.height = 360;
  FrameRenderer r;
  if (!r.init(lib, std::vector<const fx::Image*>{}, rs, error)) return runFailed(error);
  std::vector<ParamRamp> ramps;
  if (!setParams(r, ramps)) return 1;
  const int w = r.width(), h = r.height();
  OutputFile video(job.out, "");
  media::ClipWriter writer;
  media::PictureSequence sequence;
  if (kind == OutputKind::Sequence) sequence.parse(job.out, error);
  // Frame k at pts k in a time base of 1 / fps (in thousandths).
  const int64_t rate = std::llround(fps * 1000.0);
  if (kind == OutputKind::Video) {
    media::WriterSettings ws;
    ws.width = w;
    ws.height = h;
    ws.timeBaseNum = 1000;
    // The time base is 1000/rate s. At 29.97 fps the rate is 29970, so pts k falls at k*1000/29970
    // s, the same time as t below.
    ws.timeBaseDen = int(rate);
    ws.frameRate = fps;
    ws.crf = job.crf;
    ws.preset = job.preset;
    if (!writer.open(job.out, ws, error) || !writer.begin(error, video.temporary())) return runFailed(error);
  }
  // Only without realtime is the plugin's entry point registered as a virtual-clock caller; each
  // frame then runs inside a VirtualClockScope at its time t.
  if (!job.realtime) virtualClockAddCaller(lib.entryPoint());
  Progress progress(total);
  const auto wallStart = std::chrono::steady_clock::now();
  std::vector<uint8_t> pixels;
  int64_t rendered = 0;
  bool interrupted = false;
  for (int64_t k = 0; k < total; ++k) {
    const double t = double(k) * 1000.0 / double(rate);
    // The ramp fraction runs from 0 to 1 across the frames, so 5 frames give 0, 0.25, 0.5, 0.75
    // and 1. A single frame takes the ramp's end value.
    const double f = total > 1 ? double(k) / double(total - 1) : 1.0;
    for (const ParamRamp& ramp : ramps) r.setParam(ramp.index, float(ramp.from + (ramp.to - ramp.from) * f));
    uint32_t answer;
    if (job.realtime) {
      // Sleeps until t seconds after the loop began. After a slow frame the target is already
      // past, so there is no sleep and pacing catches up.
      std::this_thread::sleep_until(wallStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>(t)));
      answer = r.processFrameAt(t);
    } else {
      VirtualClockScope clock(t);
      answer = r.processFrameAt(t);
    }
    if (answer != ffgl::kSuccess) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "the plugin refused the frame at %.3f s", t);
      return runFailed(buf);
    }
    pixels = r.readPremultiplied();
    if (kind == OutputKind::Video) {
      // The writer gets the last row and a negative stride of w*4 bytes, so rows go out in the
      // reverse of readPremultiplied's order.
      const uint8_t* top = pixels.data() + size_t(h - 1) * size_t(w) * 4;
      if (!writer.writeVideo(top, -ptrdiff_t(w) * 4, k, error)) return runFailed(error);
    } else if (kind == OutputKind::Sequence) {
      // Sequence files are numbered from 1.
      if (!savePngSafely(sequence.path(rendered + 1), unpremultiplyFlipped(pixels, w, h), "", error))
        return runFailed(error);
    }
    ++rendered;
    progress.frameDone();
    if (StopOnInterrupt::requested()) {
      interrupted = true;
      break;
    }
  }
  if (kind == OutputKind::Video) {
    if (!writer.finish(error) || !video.commit(error)) return runFailed(error);
  } else if (kind == OutputKind::Picture) {
    // A picture output saves only the last frame rendered, after the loop ends.
    if (!savePngSafely(job.out, unpremultiplyFlipped(pixels, w, h), "", error)) return runFailed(error);
  }
  progress.finish(interrupted ? " (stopped by Ctrl-C)" : "");
  std::printf("%s (%dx%d, %lld frame%s)\n", job.out.c_str(), w, h, (long long)rendered, rendered == 1 ? "" : "s");
  // 130 reports a stop by Ctrl-C, after the output has been completed.
  return interrupted ? 130 : 0;
}

}  // namespace

int renderClip(const PluginLibrary& lib, const ClipJob& job, const SetParams& setParams) {
  std::string error;
  OutputKind kind;
  if (!outputKind(job.out, kind, error)) return runFailed(error);
  if (lib.frameInputs() == 0) return renderSource(lib, job, kind, setParams);
  // Without --inputs the leading clip is the only input. With them, job.in has to be one of the
  // list, and its index becomes lead.
  const std::vector<std::string> inputs = job.inputs.empty() ? std::vector<std::string>{job.in} : job.inputs;
  size_t lead = 0;
  while (lead < inputs.size() && inputs[lead] != job.in) ++lead;
  if (lead == inputs.size()) return runFailed("the leading clip is none of the inputs");
  StopOnInterrupt stop;
  media::ClipReader reader;
  if (!reader.open(job.in, error, job.maxPixels)) return runFailed(error);
  reader.setOutputSize(job.settings.width, job.settings.height, job.settings.fit);
  const media::ClipInfo& info = reader.info();
  // tick is one time-base step in seconds. Frames are left out when they fall outside [start, end)
  // by more than half a tick, so with a tick of 0.001 and a start of 2.0, a frame at 1.9996 s is
  // kept.
  const double tick = double(info.timeBaseNum) / double(info.timeBaseDen);
  const double period = info.frameRate > 0 ? 1.0 / info.frameRate : 1.0 / 25.0;
  const double cutEnd = job.duration >= 0 ? job.start + job.duration : std::numeric_limits<double>::infinity();
  auto inCut = [&](double t) { return t >= job.start - tick / 2 && t < cutEnd - tick / 2; };

  // The frames to render, known before the first: totals for the progress
  // line, and the time of the last frame, where every ramp arrives.
  std::vector<int64_t> scanned;
  int64_t planned = 0;
  double lastPlanned = -1;
  // If the scan fails, planned stays 0 and the progress line has no total. lastPlanned also stays
  // -1, so ramps sit at their end value from the first frame.
  if (reader.scanFrameTimes(scanned, error)) {
    for (int64_t p : scanned) {
      if (!inCut(double(p) * tick)) continue;
      // --frames caps the plan at the same count the render loop stops at.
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
  // The first frame after the seek must itself lie inside the cut. When the reader ended early,
  // its reason is added to the message.
  if (status == media::ClipReader::Status::End || !inCut(frame.time))
    return runFailed("'" + job.in + "' has no frames" + (job.start > 0 || job.duration >= 0 ? " in the given range" : "") +
                     (reader.endedEarly() ? " (" + reader.earlyEndReason() + ")" : ""));

  // The other inputs follow the leading clip's frame times, placed by --fit
  // into its frame.
  std::vector<std::unique_ptr<FollowInput>> followers(inputs.size());
  // Every slot starts at the leading frame's image and only the followers' slots are replaced, so
  // lead keeps pointing at frame.image, which each reader.next call overwrites.
  std::vector<const fx::Image*> pictures(inputs.size(), &frame.image);
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (i == lead) continue;
    followers[i] = std::make_unique<FollowInput>();
    // Followers are fitted to the leading frame's size as the reader produces it, not to the
    // render settings.
    if (!followers[i]->open(inputs[i], frame.image.width, frame.image.height, job.settings.fit, job.maxPixels,
                            job.loop, error) ||
        !followers[i]->frameAt(frame.time, pictures[i], error))
      return runFailed(error);
  }
  FrameRenderer r;
  RenderSettings rs = job.settings;
  rs.width = rs.height = 0;  // the reader places the picture
  if (!r.init(lib, pictures, rs, error)) return runFailed(error);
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
    // The writer takes the clip's own time base, so output pts are input pts minus origin, with no
    // conversion.
    ws.timeBaseNum = info.timeBaseNum;
    ws.timeBaseDen = info.timeBaseDen;
    ws.frameRate = 1.0 / period;
    ws.crf = job.crf;
    ws.preset = job.preset;
    if (!writer.open(job.out, ws, error)) return runFailed(error);
    if (copyAudio)
      for (const AVStream* st : reader.audioStreams()) {
        std::string note;
        // A stream the writer cannot take is reported as a note and left out, and the render goes
        // on.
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
  // Only a cut from --start shifts timestamps. origin is the first frame's pts, and the audio
  // offset in microseconds adds its time to the reader's start: pts 90000 at a tick of 1/90000
  // adds 1000000. With no start, cutStart is minus infinity and no audio is dropped.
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
    // lastPts starts at the lowest int64, so the first frame is never skipped.
    if (frame.pts <= lastPts) {
      ++skipped;  // a repeated timestamp: no encoder takes it
    } else {
      // Followers are asked for the frame due at the leading frame's time, and a failure in any
      // input stops the render as failed.
      bool updated = r.updateInput(lead, frame.image, error);
      for (size_t i = 0; updated && i < inputs.size(); ++i) {
        const fx::Image* picture = nullptr;
        if (followers[i]) updated = followers[i]->frameAt(frame.time, picture, error) && r.updateInput(i, *picture, error);
      }
      if (!updated) {
        failed = true;
        break;
      }
      if (!ramps.empty()) {
        // Ramps follow time, not frame count. With the first frame at 2 s and the last planned at
        // 6 s, a frame at 4 s gives 0.5; clamping keeps frames past the plan at 1.
        double f = lastPlanned > firstTime ? (frame.time - firstTime) / (lastPlanned - firstTime) : 1.0;
        f = f < 0 ? 0 : (f > 1 ? 1 : f);
        for (const ParamRamp& ramp : ramps) r.setParam(ramp.index, float(ramp.from + (ramp.to - ramp.from) * f));
      }
      uint32_t answer;
      if (job.realtime) {
        // The wall clock starts at the first rendered frame, so opening and seeking do not eat
        // into the pacing.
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
      // Stops once --frames frames have rendered; skipped repeats do not count toward that.
      if (job.frames > 0 && rendered >= job.frames) break;
    }
    // This is checked after skipped frames too, so Ctrl-C is noticed even during a run of repeated
    // timestamps.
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
    // Leaving the cut ends the render without marking the clip as ended, so the remaining audio
    // stops at the end of the last frame or at cutEnd.
    if (!inCut(frame.time)) break;
  }

  // Stopped by Ctrl-C or by the end of a damaged clip, the output is
  // completed and put in place: a playable file of what was rendered. A
  // failed render leaves whatever file was there before.
  std::string finishError;
  bool finished = true;
  if (kind == OutputKind::Video) {
    // Audio runs to its end only when the whole clip played without --duration; otherwise it stops
    // at the last frame's end or the cut's end, whichever comes first. The writer is finished even
    // after a failure, but commit runs only when nothing failed.
    finished = audio.writeUntil(clipEnded && job.duration < 0 ? std::numeric_limits<double>::infinity()
                                                              : std::min(lastTime + period, cutEnd),
                                finishError) &&
               writer.finish(finishError) && !failed && video.commit(finishError);
  } else if (kind == OutputKind::Picture && rendered > 0 && !failed) {
    finished = savePngSafely(job.out, unpremultiplyFlipped(pixels, w, h), job.in, finishError);
  }
  char note[96] = "";
  if (interrupted) std::snprintf(note, sizeof note, " (stopped by Ctrl-C)");
  // Appends after any Ctrl-C note, bounded by what is left of the 96 bytes.
  if (skipped) std::snprintf(note + std::strlen(note), sizeof note - std::strlen(note),
                             " (%lld frames with repeated timestamps left out)", (long long)skipped);
  progress.finish(note);
  // A render failure is reported ahead of a finishing failure, and only the first message prints.
  if (failed) return runFailed(error);
  if (!finished) return runFailed(finishError);
  std::printf("%s (%dx%d, %lld frame%s)\n", job.out.c_str(), w, h, (long long)rendered, rendered == 1 ? "" : "s");
  // A damaged clip still exits with 1, after the partial output is in place and its summary has
  // printed.
  if (reader.endedEarly())
    return runFailed("'" + job.in + "' is damaged or truncated: " + reader.earlyEndReason() + "; rendered the " +
                     std::to_string(rendered) + " frames it had");
  return interrupted ? 130 : 0;
}

// Seeks only for a positive time, then returns the first frame decoded. time is that frame's own
// time, which can differ from seconds.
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

bool followingFrame(const std::string& path, int width, int height, fx::Fit fit, double seconds, bool loop,
                    int64_t maxPixels, fx::Image& out, std::string& error) {
  // Reads the follower from its start up to seconds, looping as renderClip would, so the picture
  // matches what the render shows at that time.
  FollowInput input;
  const fx::Image* frame = nullptr;
  if (!input.open(path, width, height, fit, maxPixels, loop, error) || !input.frameAt(seconds, frame, error))
    return false;
  out = *frame;
  return true;
}

bool clipDuration(const std::string& path, int64_t maxPixels, double& seconds, std::string& error) {
  media::ClipReader reader;
  if (!reader.open(path, error, maxPixels)) return false;
  seconds = reader.info().duration;
  // Uses the container's duration when it is positive. Otherwise it takes the last frame's time
  // plus one frame period: last pts 297 at a time base of 1/30 and 30 fps gives 9.9 + 0.033 =
  // 9.933 s. No period is added when the rate is unknown.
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
