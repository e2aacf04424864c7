// fxhost render and sheet on clips, run as the user runs them: clips made
// here with known frames, timestamps and a tone; the outputs read back with
// FFmpeg's libraries.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "media/clip_reader.h"
#include "media/clip_writer.h"
#include "media/picture_sequence.h"
#include "tests/support/clip_maker.h"
#include "media/image_io.h"

// The test's own environment, handed to every fxhost child through posix_spawn so it sees the same
// variables as the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Plugin paths are assembled from directory macros fixed at build time; the clock plugin writes
// its timing readings into the pixels that readClock decodes.
const std::string kLcd = FX_PLUGIN_DIR "/ZunFxPhoneLcd.so";
const std::string kClock = FX_TEST_PLUGIN_DIR "/FxTestClock.so";

// Every path the tests use goes through here: a folder named with this process's id, created once
// on the first call, so two runs of the binary never share files while all tests in one run do.
std::string work(const std::string& name) {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("fx_clip_test_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return (dir / name).string();
}

// Reads a whole file into a string; a file that cannot be opened yields an empty string rather
// than an error, which tests compare against saved bytes.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Outcome {
  int status = -1;  // exit code; 128 + signal when killed
  std::string err;
};

// Starts fxhost without waiting: FXHOST is both the program and argv[0], stdout is discarded and
// stderr is truncated into errFile. Returns -1 when the spawn fails, which finish then reports as
// status -1.
pid_t spawnFxhost(const std::vector<std::string>& args, const std::string& errFile) {
  std::vector<std::string> all = {FXHOST};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The char pointers point into `all`, which outlives the posix_spawn call below; non-const
  // data() is needed because argv takes char*.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value, not errno, and pid is only meaningful
  // when it returns 0.
  int rc = posix_spawn(&pid, FXHOST, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Waits for the child and maps a death by signal to 128 plus the signal number, the shell's
// convention, so SIGINT gives 130. Stderr is read only after the child has exited, so the text is
// complete.
Outcome finish(pid_t pid, const std::string& errFile) {
  Outcome r;
  int st = 0;
  if (pid > 0 && waitpid(pid, &st, 0) == pid)
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.err = slurp(errFile);
  return r;
}

// Runs fxhost to completion; every run shares one stderr.txt, which the O_TRUNC open empties each
// time.
Outcome fxhost(const std::vector<std::string>& args) {
  const std::string errFile = work("stderr.txt");
  return finish(spawnFxhost(args, errFile), errFile);
}

struct Decoded {
  std::vector<double> times;
  std::vector<fx::Image> frames;
  bool endedEarly = false;
};

// Collects the time of every frame but only the first `keep` images, so long clips cost little
// memory; endedEarly is read after the loop has drained the reader.
Decoded decode(const std::string& path, size_t keep = 1) {
  Decoded d;
  media::ClipReader reader;
  std::string error;
  EXPECT_TRUE(reader.open(path, error)) << error;
  media::ClipFrame f;
  // Any status other than Frame ends the loop, whether the clip is exhausted or a read failed; the
  // error text is not inspected here.
  while (reader.next(f, error) == media::ClipReader::Status::Frame) {
    d.times.push_back(f.time);
    if (d.frames.size() < keep) d.frames.push_back(f.image);
  }
  d.endedEarly = reader.endedEarly();
  return d;
}

// Payloads of every audio packet, in file order.
std::vector<std::string> audioPackets(const std::string& path) {
  std::vector<std::string> out;
  AVFormatContext* fmt = nullptr;
  // An unopenable file gives an empty list, the same as a file with no audio.
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    // Audio payloads are kept as raw bytes so a test can require the output's sound to be the
    // input's packets byte for byte.
    if (fmt->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      out.emplace_back(reinterpret_cast<const char*>(pkt->data), size_t(pkt->size));
    // The one packet is unreferenced after each read so it can be reused for the next without
    // leaking.
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return out;
}

// The clip most tests share: 8 frames at 25 fps, 64x48, with a tone.
const std::string& standardClip() {
  // Built lazily on first use and then shared by every test in this process, from the default
  // ClipSpec.
  static const std::string path = [] {
    std::string p = work("in.mkv"), error;
    EXPECT_TRUE(testclip::makeClip(p, testclip::ClipSpec{}, error)) << error;
    return p;
  }();
  return path;
}

// Uneven timestamps (ms), as a variable-rate camera clip has.
const std::vector<int64_t> kUnevenMs = {0, 40, 80, 200, 240, 280, 500};

// Built once like standardClip, with no sound; its gaps of 120 and 220 ms are what the clock tests
// look for.
const std::string& unevenClip() {
  static const std::string path = [] {
    std::string p = work("uneven.mkv"), error;
    testclip::ClipSpec recipe;
    recipe.framesMs = kUnevenMs;
    recipe.audioSeconds = 0;
    EXPECT_TRUE(testclip::makeClip(p, recipe, error)) << error;
    return p;
  }();
  return path;
}

// What the clock test plugin wrote into one output picture.
struct ClockPixel {
  int ms, value, barPhase, stepMs;
};

// Samples two pixels on the middle row. The left one holds the plugin's time in ms as a big-endian
// pair in red and green, plus the parameter value in blue; the right one holds bar phase in red
// and step in green. An unreadable picture gives -1 in every field.
ClockPixel readClock(const std::string& png) {
  fx::Image img;
  std::string error;
  EXPECT_TRUE(fx::loadImage(png, img, error)) << error;
  if (img.empty()) return {-1, -1, -1, -1};
  const uint8_t* l = img.pixel(img.width / 4, img.height / 2);
  const uint8_t* r = img.pixel(img.width * 3 / 4, img.height / 2);
  // For example, 280 ms is stored as red 1 and green 24, since 1 * 256 + 24 = 280.
  return {l[0] * 256 + l[1], l[2], r[0], r[1]};
}

// Temporary files fxhost left beside `name` in the work folder, by name.
std::string leftovers(const std::string& name) {
  std::string found;
  // Matches hidden names starting with "." and the output's name; the result is a space-separated
  // list, empty when nothing is left.
  for (const auto& e : fs::directory_iterator(fs::path(work(name)).parent_path()))
    if (e.path().filename().string().rfind("." + name, 0) == 0) found += e.path().filename().string() + " ";
  return found;
}

// Names the n-th picture of a stem_%03d.png output, counting from 1: seqPath("clock", 1) is the
// work folder's clock_001.png.
std::string seqPath(const std::string& stem, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "_%03d.png", n);
  return work(stem) + buf;
}

// Mix=0 bypasses the plugin, so each container must return the input's frame count, timestamps
// within a millisecond, identical audio packets and a near-identical first picture.
TEST(ClipRender, RoundTripKeepsFramesTimestampsAndAudio) {
  const std::string& in = standardClip();
  const Decoded input = decode(in);
  const std::vector<std::string> inputAudio = audioPackets(in);
  ASSERT_EQ(input.times.size(), 8u);
  ASSERT_GT(inputAudio.size(), 5u);
  for (const char* ext : {"mp4", "mov", "mkv"}) {
    SCOPED_TRACE(ext);
    const std::string out = work(std::string("bypass.") + ext);
    Outcome r = fxhost({"render", kLcd, "--in", in, "--out", out, "--param", "Mix=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Decoded output = decode(out);
    ASSERT_EQ(output.times.size(), input.times.size());
    for (size_t i = 0; i < input.times.size(); ++i) EXPECT_NEAR(output.times[i], input.times[i], 1e-3) << i;
    EXPECT_EQ(audioPackets(out), inputAudio);
    // A bypassed plugin: the first frame is the input's, within H.264's error.
    const fx::Image& a = input.frames[0];
    const fx::Image& b = output.frames[0];
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    double sum = 0;
    int worst = 0;
    for (size_t k = 0; k < a.rgba.size(); ++k) {
      int d = std::abs(int(a.rgba[k]) - int(b.rgba[k]));
      sum += d;
      worst = std::max(worst, d);
    }
    // The mean runs over every RGBA byte, alpha included.
    EXPECT_LT(sum / double(a.rgba.size()), 4.0);
    EXPECT_LT(worst, 80);
  }
}

// With --no-audio the output has no audio packets but keeps all 8 frames.
TEST(ClipRender, NoAudioDropsTheSound) {
  const std::string out = work("silent.mkv");
  Outcome r = fxhost({"render", kLcd, "--in", standardClip(), "--out", out, "--no-audio"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(audioPackets(out).empty());
  EXPECT_EQ(decode(out).times.size(), 8u);
}

// The plugin's own clock, its parameter ramp and the beat it is fed all
// follow the clip's timestamps, not the speed of this machine.
TEST(ClipRender, PluginClockRampAndBeatFollowTheClip) {
  // Value=0.2..0.8 ramps the parameter across the clip, and 120 bpm is two beats a second; each
  // frame goes to its own numbered picture.
  Outcome r = fxhost({"render", kClock, "--in", unevenClip(), "--out", work("clock_%03d.png"), "--param",
                  "Value=0.2..0.8", "--bpm", "120"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The ramp spans from the first timestamp (0) to the last (500 ms).
  const double last = double(kUnevenMs.back());
  for (size_t i = 0; i < kUnevenMs.size(); ++i) {
    SCOPED_TRACE(i);
    ClockPixel p = readClock(seqPath("clock", int(i) + 1));
    const double t = double(kUnevenMs[i]);
    EXPECT_EQ(p.ms, kUnevenMs[i]);
    // For example, the frame at 200 ms expects (0.2 + 0.6 * 0.4) * 255 = 112.2.
    EXPECT_NEAR(p.value, (0.2 + 0.6 * t / last) * 255.0, 1.0);
    // At two beats a second and four beats a bar, the phase is seconds * 0.5 wrapped to [0, 1):
    // the frame at 500 ms gives 0.25, about 64.
    EXPECT_NEAR(p.barPhase, std::fmod(t / 1000.0 * 2.0 / 4.0, 1.0) * 255.0, 1.0);
    // The first frame's step is taken as a sixtieth of a second; later ones are the gap to the
    // previous frame, capped at 250 ms. The 280-to-500 gap gives 220, so the cap never applies in
    // this clip.
    const double step = i == 0 ? 1000.0 / 60.0 : std::min(double(kUnevenMs[i] - kUnevenMs[i - 1]), 250.0);
    EXPECT_NEAR(p.stepMs, step, 1.0);
  }
  // The ramp's ends land exactly: 0.2 * 255 = 51 and 0.8 * 255 = 204.
  EXPECT_EQ(readClock(seqPath("clock", 1)).value, 51);
  EXPECT_EQ(readClock(seqPath("clock", int(kUnevenMs.size()))).value, 204);
  // Only as many pictures as frames are written, seven here.
  EXPECT_FALSE(fs::exists(seqPath("clock", int(kUnevenMs.size()) + 1)));

  // A single picture as output: the last frame.
  r = fxhost({"render", kClock, "--in", unevenClip(), "--out", work("last.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  // A single .png output keeps only the last frame, the one stamped 500 ms.
  EXPECT_EQ(readClock(work("last.png")).ms, kUnevenMs.back());
}

TEST(ClipRender, CutsPickTheFramesAndRampsSpanThem) {
  struct Case {
    std::vector<std::string> args;
    std::vector<int> ms;  // plugin time of each rendered frame
  };
  // The plugin's clock restarts at each cut's first frame. Start 0.08 with duration 0.2 keeps the
  // frames at 80, 200 and 240 ms but not 280, giving 0, 120 and 160. Start 0.1 first finds the
  // frame at 200, so two frames give 0 and 40. Start 0.3 leaves only the 500 ms frame.
  const Case cases[] = {
      {{"--start", "0.08", "--duration", "0.2"}, {0, 120, 160}},
      {{"--frames", "2"}, {0, 40}},
      {{"--start", "0.1", "--frames", "2"}, {0, 40}},
      {{"--start", "0.3"}, {0}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string stem = "cut" + std::to_string(n++);
    std::vector<std::string> args = {"render", kClock, "--in", unevenClip(), "--out", work(stem + "_%03d.png"),
                                     "--param", "Value=0..1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = fxhost(args);
    SCOPED_TRACE(stem);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < c.ms.size(); ++i) {
      ClockPixel p = readClock(seqPath(stem, int(i) + 1));
      EXPECT_EQ(p.ms, c.ms[i]) << i;
      // The ramp is checked only when there are several frames; with one, c.ms.back() is 0 and the
      // expected value would divide by zero.
      if (c.ms.size() > 1) {
        // Value=0..1 spans the cut, so its last frame reads 255 and the others are proportional to
        // their time.
        EXPECT_NEAR(p.value, 255.0 * c.ms[i] / c.ms.back(), 1.0) << i;
      }
    }
    EXPECT_FALSE(fs::exists(seqPath(stem, int(c.ms.size()) + 1)));
  }
}

// In realtime mode the wall time must be at least the clip's 0.5 s, and the plugin's own clock
// must show that pacing.
TEST(ClipRender, RealtimePacesToTheTimestamps) {
  const auto start = std::chrono::steady_clock::now();
  Outcome r = fxhost({"render", kClock, "--in", unevenClip(), "--out", work("rt_%03d.png"), "--realtime"});
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GE(took, double(kUnevenMs.back()) / 1000.0);
  // The plugin ran on the real clock, and its last frame came no sooner than
  // the clip's timestamps say (less the few calls before its clock reading).
  EXPECT_GE(readClock(seqPath("rt", int(kUnevenMs.size()))).ms, kUnevenMs.back() - 10);
}

TEST(ClipRender, SizeLetterboxesAndOddSizesArePadded) {
  const std::string wide = work("wide.mkv");
  // A 64x48 picture letterboxed into 96x48 sits at x 16 to 79.
  Outcome r = fxhost({"render", kLcd, "--in", standardClip(), "--out", wide, "--size", "96x48", "--param", "Mix=0"});
  ASSERT_EQ(r.status, 0) << r.err;
  Decoded d = decode(wide);
  ASSERT_EQ(d.frames[0].width, 96);
  // 64x48 centred in 96x48: black bars of 16 pixels either side.
  EXPECT_LT(d.frames[0].pixel(4, 10)[0] + d.frames[0].pixel(91, 10)[1], 20);
  EXPECT_GT(d.frames[0].pixel(20, 10)[0], 200);  // the white bar

  const std::string odd = work("odd.mp4");
  // An odd size is not refused: fxhost grows it to the next even size, says so on stderr and
  // writes all frames.
  r = fxhost({"render", kLcd, "--in", standardClip(), "--out", odd, "--size", "63x47"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("padded to 64x48"), std::string::npos) << r.err;
  d = decode(odd);
  EXPECT_EQ(d.frames[0].width, 64);
  EXPECT_EQ(d.frames[0].height, 48);
  EXPECT_EQ(d.times.size(), 8u);
}

// Failures of input or output exit with 1, bad arguments with 2; each message starts with "fxhost:
// " and names the problem.
TEST(ClipRender, RefusesClearly) {
  const std::string text = work("notes.mp4");
  // A text file given a video's extension.
  std::ofstream(text) << "not a video at all\n";
  const std::string soundOnly = work("sound.mkv");
  testclip::ClipSpec recipe;
  // A clip that has sound but no picture.
  recipe.video = false;
  std::string error;
  ASSERT_TRUE(testclip::makeClip(soundOnly, recipe, error)) << error;
  const std::string out = work("refused.mp4");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"--in", text, "--out", out}, 1, "not a video file"},
      {{"--in", soundOnly, "--out", out}, 1, "no video stream"},
      {{"--in", standardClip(), "--out", "/nonexistent-dir/out.mp4"}, 1, "cannot write"},
      {{"--in", standardClip(), "--out", work("out.avi")}, 2, "unknown output extension"},
      {{"--in", standardClip(), "--out", work("f_%s.png")}, 2, "exactly one %d"},
      {{"--in", standardClip(), "--out", work("f_%d_%d.png")}, 2, "exactly one %d"},
      {{"--in", standardClip(), "--out", out, "--crf", "60"}, 2, "--crf"},
      {{"--in", standardClip(), "--out", out, "--start", "-1"}, 2, "--start"},
      {{"--in", standardClip(), "--out", out, "--start", "5"}, 1, "no frames in the given range"},
      {{"--in", standardClip(), "--out", out, "--param", "Mix=0..7"}, 1, "out of range"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", kLcd};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = fxhost(args);
    SCOPED_TRACE(c.says);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("fxhost: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Only refused.mp4 is checked here; the cases that name other outputs are not covered by this
    // line.
    EXPECT_FALSE(fs::exists(out));
  }
}

// The standard clip has 64x48 = 3072 pixels a frame: one pixel less of
// budget refuses it, in every command that reads it, before any output.
TEST(ClipRender, PixelBudgetRefusesTheClipUntilRaised) {
  struct Case {
    std::vector<std::string> args;
    const char* maxPixels;
    bool renders;
  };
  // The first case would fail on 3071 and render on 3072, 64 * 48 being exactly 3072; sheet is
  // held to the same limit with or without --at.
  const Case cases[] = {
      {{"render"}, "3071", false},
      {{"render"}, "3072", true},
      {{"sheet"}, "3071", false},
      {{"sheet", "--at", "0.1"}, "3071", false},
      {{"sheet", "--at", "0.1"}, "3072", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = work("budget" + std::to_string(n++) + ".png");
    std::vector<std::string> args = c.args;
    // The plugin goes straight after the command word, before the options.
    args.insert(args.begin() + 1, kLcd);
    args.insert(args.end(), {"--in", standardClip(), "--out", out, "--max-pixels", c.maxPixels});
    Outcome r = fxhost(args);
    SCOPED_TRACE(out);
    if (c.renders) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::exists(out));
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("video of 64x48 pixels is above the limit of 3071 pixels (--max-pixels)"),
                std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// A clip cut short mid-file must still produce a complete, readable output of the frames that
// could be read, while fxhost exits with 1 and says "truncated".
TEST(ClipRender, TruncatedClipRendersWhatItHasAndFails) {
  const std::string whole = work("whole.mkv"), cut = work("cut.mkv"), out = work("from_cut.mp4");
  testclip::ClipSpec recipe;
  recipe.framesMs.clear();
  for (int i = 0; i < 25; ++i) recipe.framesMs.push_back(i * 40);
  recipe.audioSeconds = 1.0;
  std::string error;
  ASSERT_TRUE(testclip::makeClip(whole, recipe, error)) << error;
  fs::copy_file(whole, cut, fs::copy_options::overwrite_existing);
  // Keeps the first 60% of the bytes, for example 6000 of a 10000-byte file.
  fs::resize_file(cut, fs::file_size(whole) * 6 / 10);
  Outcome r = fxhost({"render", kLcd, "--in", cut, "--out", out});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
  Decoded d = decode(out);
  EXPECT_GT(d.times.size(), 3u);
  EXPECT_LT(d.times.size(), 25u);
  // endedEarly false means the output itself was finished properly, whatever the input lacked.
  EXPECT_FALSE(d.endedEarly);
}

// Fifty frames at 40 ms make two seconds of realtime rendering, long enough to interrupt partway.
TEST(ClipRender, InterruptLeavesAPlayableFile) {
  const std::string in = work("long.mkv"), out = work("interrupted.mp4");
  testclip::ClipSpec recipe;
  recipe.framesMs.clear();
  for (int i = 0; i < 50; ++i) recipe.framesMs.push_back(i * 40);
  recipe.audioSeconds = 2.0;
  std::string error;
  ASSERT_TRUE(testclip::makeClip(in, recipe, error)) << error;
  const std::string errFile = work("interrupted.txt");
  pid_t pid = spawnFxhost({"render", kLcd, "--in", in, "--out", out, "--realtime"}, errFile);
  ASSERT_GT(pid, 0);
  // Once the file is started (under its temporary name beside), rendering
  // runs for the clip's two seconds.
  for (int i = 0; i < 600 && leftovers("interrupted.mp4").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // After the temporary file appears (waiting at most 600 * 50 ms = 30 s), a further half second
  // lets some frames be written before SIGINT.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(pid, SIGINT);
  Outcome r = finish(pid, errFile);
  // 130 is 128 + SIGINT, whether fxhost exits with it or dies of the signal.
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("stopped by Ctrl-C"), std::string::npos) << r.err;
  Decoded d = decode(out);
  EXPECT_GT(d.times.size(), 0u);
  EXPECT_LT(d.times.size(), 50u);
  EXPECT_FALSE(d.endedEarly);
  // The sound stops where the picture does.
  std::vector<std::string> sound = audioPackets(out);
  EXPECT_GT(sound.size(), 0u);
  // Taking each packet as 1152 samples at 48000 Hz (24 ms), the sound may not run past the last
  // frame plus one frame and one packet. A last frame at 0.5 s allows under 0.564 / 0.024 = 23.5,
  // so at most 23 packets.
  EXPECT_LT(double(sound.size()) * 1152.0 / 48000.0, d.times.back() + 0.04 + 1152.0 / 48000.0);
  // The temporary file must have become the final output, not stayed beside it.
  EXPECT_EQ(leftovers("interrupted.mp4"), "");
}

// An output naming the input, directly or through a link, is refused before
// anything is written, and the input stays as it was.
TEST(ClipRender, OutputThatIsTheInputIsRefused) {
  const std::string clip = work("self.mkv"), clipLink = work("self_link.mkv");
  const std::string picture = work("self.png"), pictureLink = work("self_link.png");
  fs::copy_file(standardClip(), clip, fs::copy_options::overwrite_existing);
  fx::Image card = testclip::framePicture(0, 64, 48);
  std::string error;
  ASSERT_TRUE(fx::savePng(picture, card, error)) << error;
  // create_symlink throws when the link already exists, so any old link is removed first.
  fs::remove(clipLink);
  fs::remove(pictureLink);
  fs::create_symlink(clip, clipLink);
  fs::create_symlink(picture, pictureLink);
  // Saved before any case runs, so each case can show that neither file was touched.
  const std::string clipBytes = slurp(clip), pictureBytes = slurp(picture);
  const std::vector<std::vector<std::string>> cases = {
      {"render", kLcd, "--in", clip, "--out", clip},
      {"render", kLcd, "--in", clip, "--out", clipLink},
      {"render", kLcd, "--in", clipLink, "--out", clip},
      {"render", kLcd, "--in", picture, "--out", picture},
      {"render", kLcd, "--in", picture, "--out", pictureLink},
      {"sheet", kLcd, "--in", picture, "--out", pictureLink, "--vary", "Invert=0,1"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[3] + " -> " + args[5]);
    Outcome r = fxhost(args);
    // Each of these is refused as a usage error, exit 2.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(clip), clipBytes);
    EXPECT_EQ(slurp(picture), pictureBytes);
    EXPECT_TRUE(fs::is_symlink(clipLink) && fs::is_symlink(pictureLink));
  }
}

// A render that fails midway (a frame grows above the pixel budget) leaves
// the file that was there, and no temporary file beside it.
TEST(ClipRender, AFailedRenderLeavesTheExistingFile) {
  const std::string in = work("grows.mkv");
  testclip::ClipSpec recipe;
  // The fourth frame is 128x96 = 12288 pixels, above the 4000 limit, while 64x48 = 3072 fits; the
  // render therefore fails after three frames.
  recipe.frameSizes = {{64, 48}, {64, 48}, {64, 48}, {128, 96}};
  recipe.framesMs = {0, 40, 80, 120};
  recipe.audioSeconds = 0;
  std::string error;
  ASSERT_TRUE(testclip::makeClip(in, recipe, error)) << error;
  for (const char* name : {"kept.mp4", "kept.png", "kept_%03d.png"}) {
    SCOPED_TRACE(name);
    // For the numbered pattern the file that would be overwritten first is kept_001.png, so the
    // placeholder is put there.
    const std::string out = work(name), firstOut = media::PictureSequence::isPattern(out) ? seqPath("kept", 1) : out;
    std::ofstream(firstOut) << "precious";
    Outcome r = fxhost({"render", kLcd, "--in", in, "--out", out, "--max-pixels", "4000"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("above the limit of 4000 pixels"), std::string::npos) << r.err;
    // The placeholder's content is checked only for single-file outputs; for the pattern only the
    // absence of temporary files is checked.
    if (out == firstOut) {
      EXPECT_EQ(slurp(out), "precious");
    }
    EXPECT_EQ(leftovers(fs::path(firstOut).filename().string()), "");
  }
}

// Mean absolute difference of two pictures of one size (RGB), 255 when the
// sizes differ.
double meanDifference(const fx::Image& a, const fx::Image& b) {
  // A size mismatch gives the worst score, so it never ranks as a better match.
  if (a.width != b.width || a.height != b.height) return 255.0;
  double sum = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i)
    if (i % 4 != 3) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
  // Only the colour channels count, three per pixel: a 64x48 picture divides by 9216.
  return sum / double(a.rgba.size() / 4 * 3);
}

// Clips are told from pictures by what is in the file, not by its name: a
// bare Motion JPEG stream called .png and a numbered picture sequence are
// clips (the last frame to a .png, every frame to a video); one JPEG called
// .mp4 is a picture.
TEST(ClipRender, ClipsAreToldFromPicturesByContent) {
  std::string error;
  testclip::ClipSpec mjpeg;
  mjpeg.container = "mjpeg";
  mjpeg.frameSizes = {{64, 48}, {64, 48}, {64, 48}, {64, 48}};
  mjpeg.framesMs = {0, 40, 80, 120};
  mjpeg.audioSeconds = 0;
  // Motion JPEG frames stored under a .png name.
  const std::string stream = work("stream.png");
  ASSERT_TRUE(testclip::makeClip(stream, mjpeg, error)) << error;
  for (int i = 1; i <= 4; ++i)
    ASSERT_TRUE(fx::savePng(seqPath("frame", i), testclip::framePicture(i - 1, 64, 48), error)) << error;
  const std::string sequence = work("frame_%03d.png");
  // One JPEG frame alone, named like a video.
  testclip::ClipSpec single = mjpeg;
  single.frameSizes = {{64, 48}};
  single.framesMs = {0};
  const std::string lone = work("lone.mp4");
  ASSERT_TRUE(testclip::makeClip(lone, single, error)) << error;

  for (const std::string& in : {stream, sequence}) {
    SCOPED_TRACE(in);
    Outcome r = fxhost({"render", kLcd, "--in", in, "--out", work("content.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decode(work("content.mp4")).times.size(), 4u);
    r = fxhost({"render", kLcd, "--in", in, "--out", work("content_last.png"), "--param", "Mix=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    fx::Image last;
    ASSERT_TRUE(fx::loadImage(work("content_last.png"), last, error)) << error;
    // Mix=0 makes the output the input's last frame, which must be closer to the fourth test
    // picture than to the first.
    EXPECT_LT(meanDifference(last, testclip::framePicture(3, 64, 48)),
              meanDifference(last, testclip::framePicture(0, 64, 48)));
  }
  // A single picture cannot make a video output (exit 1), though a picture output from it
  // succeeds.
  Outcome r = fxhost({"render", kLcd, "--in", lone, "--out", work("lone_out.mp4")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("rendered from a clip"), std::string::npos) << r.err;
  r = fxhost({"render", kLcd, "--in", lone, "--out", work("lone_out.png")});
  EXPECT_EQ(r.status, 0) << r.err;
  // A sequence written over itself would replace its own pictures.
  r = fxhost({"render", kLcd, "--in", sequence, "--out", work("frame_%03d.png")});
  // A sequence used as its own output is a usage error, exit 2.
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
}

// A header declaring a picture above the budget is refused by the limit,
// whatever size the frames inside really have.
TEST(ClipRender, AnOversizedHeaderMeetsThePixelLimit) {
  testclip::ClipSpec recipe;
  // The header claims 16384x16384 = 268435456 pixels while the frames are 64x48; with no
  // --max-pixels the limit in force is the 33554432 the message names.
  recipe.width = recipe.height = 16384;
  recipe.frameSizes = {{64, 48}, {64, 48}};
  recipe.framesMs = {0, 40};
  recipe.audioSeconds = 0;
  std::string error;
  const std::string in = work("huge_header.mkv");
  ASSERT_TRUE(testclip::makeClip(in, recipe, error)) << error;
  Outcome r = fxhost({"render", kLcd, "--in", in, "--out", work("huge.mp4")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("video of 16384x16384 pixels is above the limit of 33554432 pixels"), std::string::npos)
      << r.err;
}

// A clip whose nominal frame rate is far below its frames' (a sparse one)
// gives its last frame a duration of hours: the container's limit, not a
// refused file.
TEST(ClipWriter, SparseClipGivesAPlayableFile) {
  // Each container is written through ClipWriter in the order open, begin, writeVideo for each
  // frame, finish.
  for (const char* name : {"sparse.mp4", "sparse.mov", "sparse.mkv"}) {
    SCOPED_TRACE(name);
    const std::string out = work(name);
    media::ClipWriter writer;
    media::WriterSettings ws;
    ws.width = 64;
    ws.height = 48;
    ws.timeBaseNum = 1;
    ws.timeBaseDen = 90000;
    // A nominal rate of one frame per 48 hours, far below the real spacing of one frame a minute.
    ws.frameRate = 1.0 / (48 * 3600.0);
    std::string error;
    ASSERT_TRUE(writer.open(out, ws, error)) << error;
    ASSERT_TRUE(writer.begin(error)) << error;
    for (int i = 0; i < 3; ++i) {
      fx::Image f = testclip::framePicture(i, 64, 48);
      // Timestamps are in 1/90000 s, so i * 90000 * 60 puts frames at 0, 60 and 120 s; the row
      // stride is 64 pixels of 4 bytes.
      ASSERT_TRUE(writer.writeVideo(f.rgba.data(), 64 * 4, int64_t(i) * 90000 * 60, error)) << error;
    }
    ASSERT_TRUE(writer.finish(error)) << error;
    Decoded d = decode(out);
    EXPECT_EQ(d.times, (std::vector<double>{0.0, 60.0, 120.0}));
  }
}

TEST(ClipSheet, SixMomentsByDefaultOrThoseAsked) {
  struct Case {
    std::vector<std::string> args;
    int width, height;
  };
  // Cells of 64x48 with a 30-pixel label and 4-pixel gaps.
  const Case cases[] = {
      {{}, 3 * 64 + 4 * 4, 2 * (48 + 30) + 3 * 4},
      {{"--at", "0.1,0.2"}, 2 * 64 + 3 * 4, 48 + 30 + 2 * 4},
      {{"--at", "0.1", "--vary", "Invert=0,1"}, 2 * 64 + 3 * 4, 48 + 30 + 2 * 4},
  };
  for (const Case& c : cases) {
    const std::string out = work("sheet.png");
    // Removed so a sheet left by the previous case cannot pass for this one.
    fs::remove(out);
    std::vector<std::string> args = {"sheet", kLcd, "--in", standardClip(), "--out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = fxhost(args);
    ASSERT_EQ(r.status, 0) << r.err;
    fx::Image sheet;
    std::string error;
    ASSERT_TRUE(fx::loadImage(out, sheet, error)) << error;
    EXPECT_EQ(sheet.width, c.width);
    EXPECT_EQ(sheet.height, c.height);
  }
  // Nine seconds is past the end of the 0.32-second clip, so there is no moment to show and fxhost
  // exits with 1.
  Outcome r = fxhost({"sheet", kLcd, "--in", standardClip(), "--out", work("never.png"), "--at", "9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no frame at or after"), std::string::npos) << r.err;
}

}  // namespace
