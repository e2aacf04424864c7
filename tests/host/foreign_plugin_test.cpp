// fxhost with plugins as other developers write them (tests/fixtures/
// foreign_plugin.cpp): they draw with the viewport the host sets, read the
// host time in milliseconds and add onto the output without clearing it. Each
// host's picture is compared with the one the plugin's arithmetic gives.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/clip_reader.h"
#include "media/fit.h"
#include "media/image_io.h"
#include "tests/host/foreign_expected.h"
#include "tests/support/clip_maker.h"

namespace {

namespace fs = std::filesystem;
using foreign::expectedAdd;
using foreign::expectedMix;
using foreign::expectedSource;
using foreign::shareWithin;

const std::string kPlugins = FX_TEST_PLUGIN_DIR;
const std::string kEffect = kPlugins + "/FxForeign_effect.so";
const std::string kMixer = kPlugins + "/FxForeign_mixer.so";
const std::string kSource = kPlugins + "/FxForeign_source.so";

fs::path work() {
  static const fs::path dir = [] {
    fs::path d = fs::path(::testing::TempDir()) / ("foreign-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Runs a command; its exit code, with stdout and stderr in `output`.
int run(const std::string& command, std::string& output) {
  output.clear();
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) output.append(buf, n);
  const int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

fx::Image load(const fs::path& path) {
  fx::Image img;
  std::string error;
  EXPECT_TRUE(fx::loadImage(path.string(), img, error)) << error;
  return img;
}

fx::Image save(const fx::Image& img, const std::string& name) {
  std::string error;
  EXPECT_TRUE(fx::savePng((work() / name).string(), img, error)) << error;
  return img;
}

// Two opaque pictures and one with soft alpha, small enough to be quick.
fx::Image picture(int kind, int w = 48, int h = 32) {
  fx::Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.pixel(x, y);
      p[0] = uint8_t(kind == 1 ? 255 - x * 5 : x * 5);
      p[1] = uint8_t(y * 7);
      p[2] = uint8_t((x * 3 + y * 11) % 256);
      p[3] = uint8_t(kind == 2 ? 64 + (x * 191) / (w - 1) : 255);
    }
  return img;
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

// ---- effect: render, sheet, clip ----

struct AddCase {
  const char* param;  // --param value for Max Age ("" = its default)
  float age;
  int inputKind;
};

TEST(ForeignEffect, RenderDrawsInTheHostsViewportAtMillisecondTimeWithoutPilingUp) {
  // Three frames at 1 fps: the last at 2 s, where the time term is 0.125;
  // a host that sent seconds would give ~0, one that kept the frames would
  // give their sum.
  const AddCase cases[] = {{"", 8, 0}, {"Max Age=16", 16, 0}, {"Max Age=Short", 4, 2}, {"max age=long", 16, 2}};
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.param);
    const fx::Image in = save(picture(c.inputKind), "add-in.png");
    std::string out;
    const fs::path result = work() / "add-out.png";
    ASSERT_EQ(run(std::string(FXHOST) + " render " + q(kEffect) + " --in " + q(work() / "add-in.png") + " --out " +
                      q(result) + " --frames 3 --fps 1" + (*c.param ? std::string(" --param '") + c.param + "'" : ""),
                  out),
              0)
        << out;
    EXPECT_GE(shareWithin(load(result), expectedAdd(in, c.age, 2.0), 2), 0.999);
  }
}

TEST(ForeignEffect, AnOptionValueThatIsNoElementIsRefusedWithTheElements) {
  save(picture(0), "refuse-in.png");
  for (const char* value : {"3", "1", "Ancient"}) {
    SCOPED_TRACE(value);
    std::string out;
    EXPECT_NE(run(std::string(FXHOST) + " render " + q(kEffect) + " --in " + q(work() / "refuse-in.png") + " --out " +
                      q(work() / "refused.png") + " --param 'Max Age=" + value + "'",
                  out),
              0);
    EXPECT_NE(out.find("Short (4), Medium (8), Long (16)"), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
  }
}

TEST(ForeignEffect, SheetCellsEqualTheRenderOfEachSetting) {
  const fx::Image in = save(picture(0), "sheet-in.png");
  std::string out;
  const fs::path sheet = work() / "sheet.png";
  ASSERT_EQ(run(std::string(FXHOST) + " sheet " + q(kEffect) + " --in " + q(work() / "sheet-in.png") + " --out " +
                    q(sheet) + " --vary 'Max Age=4,16' --frames 3 --fps 1",
                out),
            0)
      << out;
  const fx::Image s = load(sheet);
  // Cells sit 4 pixels apart from the top left, side by side, over a
  // checkerboard of 8-pixel squares that shows through their transparency.
  auto overCheckerboard = [](fx::Image img) {
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        uint8_t* p = img.pixel(x, y);
        const unsigned bg = ((x / 8 + y / 8) % 2) ? 96 : 160;
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * p[3] + bg * (255u - p[3])) / 255u);
        p[3] = 255;
      }
    return img;
  };
  const float ages[] = {4, 16};
  for (int i = 0; i < 2; ++i) {
    fx::Image cell;
    cell.width = in.width;
    cell.height = in.height;
    cell.rgba.resize(in.rgba.size());
    for (int y = 0; y < in.height; ++y)
      std::copy(s.pixel(4 + i * (in.width + 4), 4 + y), s.pixel(4 + i * (in.width + 4), 4 + y) + in.width * 4,
                cell.pixel(0, y));
    EXPECT_GE(shareWithin(cell, overCheckerboard(expectedAdd(in, ages[i], 2.0)), 2), 0.999) << "cell " << i;
  }
}

TEST(ForeignEffect, ClipFramesGetTheirOwnTimestampsInMilliseconds) {
  testclip::ClipSpec recipe;
  recipe.width = 48;
  recipe.height = 32;
  recipe.framesMs = {0, 1000, 2000};
  recipe.audioSeconds = 0;
  const fs::path clip = work() / "three.mkv";
  std::string error, out;
  ASSERT_TRUE(testclip::makeClip(clip.string(), recipe, error)) << error;
  const fs::path frames = work() / "clipframe_%03d.png";
  ASSERT_EQ(run(std::string(FXHOST) + " render " + q(kEffect) + " --in " + q(clip) + " --out " + q(frames), out), 0)
      << out;
  // The frames as the host decodes them are the plugin's inputs.
  media::ClipReader reader;
  ASSERT_TRUE(reader.open(clip.string(), error)) << error;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    media::ClipFrame frame;
    ASSERT_EQ(reader.next(frame, error), media::ClipReader::Status::Frame) << error;
    char name[32];
    std::snprintf(name, sizeof name, "clipframe_%03d.png", i + 1);
    EXPECT_GE(shareWithin(load(work() / name), expectedAdd(frame.image, 8, frame.time), 2), 0.999);
    EXPECT_NEAR(frame.time, double(i), 1e-6);
  }
}

// ---- mixer and source ----

TEST(ForeignMixer, RenderFeedsBothPicturesAndGivesTheirAverage) {
  const fx::Image a = save(picture(0), "mix-a.png"), b = save(picture(2), "mix-b.png");
  std::string out;
  const fs::path result = work() / "mix-out.png";
  ASSERT_EQ(run(std::string(FXHOST) + " render " + q(kMixer) + " --in " + q(work() / "mix-a.png") + " --in " +
                    q(work() / "mix-b.png") + " --out " + q(result) + " --frames 3",
                out),
            0)
      << out;
  EXPECT_GE(shareWithin(load(result), expectedMix(a, b), 2), 0.999);
  // One input is not enough, and says how it is given.
  ASSERT_EQ(run(std::string(FXHOST) + " render " + q(kMixer) + " --in " + q(work() / "mix-a.png") + " --out " +
                    q(result),
                out),
            2);
  EXPECT_NE(out.find("--in A --in B"), std::string::npos) << out;
}

TEST(ForeignMixer, EveryInputIsPlacedByFitIntoTheOutput) {
  // The output is --size, else the first input's size; the second input of
  // another shape is placed the way --fit says, like the first.
  struct Case {
    int aw, ah, bw, bh;
    const char* size;  // "" = the first input's
    int outW, outH;
  };
  const Case cases[] = {{64, 48, 128, 48, "", 64, 48},       // B twice as wide
                        {64, 48, 40, 80, "", 64, 48},        // B upright
                        {64, 48, 48, 64, "40x40", 40, 40}};  // neither fits the output
  for (const Case& c : cases)
    for (fx::Fit fit : {fx::Fit::Letterbox, fx::Fit::Crop, fx::Fit::Stretch}) {
      SCOPED_TRACE(std::to_string(c.bw) + "x" + std::to_string(c.bh) + " " + c.size + " " + fx::fitName(fit));
      const fx::Image a = save(picture(0, c.aw, c.ah), "fit-a.png"), b = save(picture(1, c.bw, c.bh), "fit-b.png");
      std::string out;
      const fs::path result = work() / "fit-out.png";
      ASSERT_EQ(run(std::string(FXHOST) + " render " + q(kMixer) + " --in " + q(work() / "fit-a.png") + " --in " +
                        q(work() / "fit-b.png") + " --out " + q(result) + " --fit " + fx::fitName(fit) +
                        (*c.size ? std::string(" --size ") + c.size : std::string()),
                    out),
                0)
          << out;
      const fx::Image placedA = fx::fitPicture(a, c.outW, c.outH, fit), placedB = fx::fitPicture(b, c.outW, c.outH, fit);
      EXPECT_GE(shareWithin(load(result), expectedMix(placedA, placedB), 2), 0.999);
      // The rule itself, by hand where it is plain: a letterboxed B has
      // opaque black bars (half of it in the average), a cropped wide B its
      // middle columns unscaled.
      if (c.bw == 128 && fit == fx::Fit::Letterbox) {
        EXPECT_EQ(placedB.pixel(10, 0)[0], 0);
        EXPECT_EQ(placedB.pixel(10, 0)[3], 255);
      }
      if (c.bw == 128 && fit == fx::Fit::Crop) {
        EXPECT_TRUE(std::equal(placedB.pixel(0, 5), placedB.pixel(0, 5) + 64 * 4, b.pixel(32, 5)));
      }
    }
}

namespace {

std::vector<fx::Image> decodeAll(const fs::path& clip);

// Every frame of a clip as the host decodes it, placed into width x height.
std::vector<fx::Image> decodePlaced(const fs::path& clip, int width, int height, fx::Fit fit) {
  std::vector<fx::Image> out;
  media::ClipReader reader;
  std::string error;
  EXPECT_TRUE(reader.open(clip.string(), error)) << error;
  reader.setOutputSize(width, height, fit);
  media::ClipFrame frame;
  while (reader.next(frame, error) == media::ClipReader::Status::Frame) out.push_back(frame.image);
  return out;
}

}  // namespace

TEST(ForeignMixer, SheetHoldsOrLoopsTheShorterClipPlacedByFit) {
  // A five-second clip and a two-second one of another shape: the long one
  // leads (its frame at each moment), the short one follows its frame time
  // as render has it, placed into the long one's frame.
  testclip::ClipSpec longSpec, shortSpec;
  longSpec.width = 48;
  longSpec.height = 32;
  shortSpec.width = 64;
  shortSpec.height = 32;
  longSpec.audioSeconds = shortSpec.audioSeconds = 0;
  longSpec.framesMs = {0, 1000, 2000, 3000, 4000};
  shortSpec.framesMs = {0, 1000};
  const fs::path a = work() / "sheet-long.mkv", b = work() / "sheet-short.mkv";
  std::string error;
  ASSERT_TRUE(testclip::makeClip(a.string(), longSpec, error)) << error;
  ASSERT_TRUE(testclip::makeClip(b.string(), shortSpec, error)) << error;
  const std::vector<fx::Image> longFrames = decodeAll(a);
  ASSERT_EQ(longFrames.size(), 5u);
  struct Case {
    const char* args;
    fx::Fit fit;
    int shortFrame[4];  // at the long clip's frames 1..4
  };
  const Case cases[] = {{" --fit letterbox", fx::Fit::Letterbox, {1, 1, 1, 1}},
                        {" --fit crop --loop", fx::Fit::Crop, {1, 0, 1, 0}},
                        {" --fit stretch", fx::Fit::Stretch, {1, 1, 1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::vector<fx::Image> shortFrames = decodePlaced(b, 48, 32, c.fit);
    ASSERT_EQ(shortFrames.size(), 2u);
    std::string out;
    const fs::path sheet = work() / "mix-sheet.png";
    // The short clip first: the longer still leads.
    ASSERT_EQ(run(std::string(FXHOST) + " sheet " + q(kMixer) + " --in " + q(b) + " --in " + q(a) + " --out " +
                      q(sheet) + " --at 0.5,1.5,2.5,3.5 --frames 1" + c.args,
                  out),
              0)
        << out;
    const fx::Image s = load(sheet);
    for (int k = 0; k < 4; ++k) {
      fx::Image cell = foreign::blank(48, 32);
      for (int y = 0; y < 32; ++y)
        std::copy(s.pixel(4 + k * (48 + 4), 4 + y), s.pixel(4 + k * (48 + 4), 4 + y) + 48 * 4, cell.pixel(0, y));
      EXPECT_GE(shareWithin(cell, expectedMix(shortFrames[size_t(c.shortFrame[k])], longFrames[size_t(k + 1)]), 2),
                0.999)
          << "cell " << k;
    }
  }
}

TEST(ForeignSource, RendersWithoutInputAtTheRightSpeed) {
  // The pattern moves by a quarter of the width a second.
  for (int frames : {1, 2, 4}) {
    SCOPED_TRACE(frames);
    std::string out;
    const fs::path result = work() / "source.png";
    ASSERT_EQ(run(std::string(FXHOST) + " render " + q(kSource) + " --size 64x32 --fps 1 --frames " +
                      std::to_string(frames) + " --out " + q(result),
                  out),
              0)
        << out;
    const fx::Image got = load(result);
    ASSERT_EQ(got.width, 64);
    ASSERT_EQ(got.height, 32);
    EXPECT_GE(shareWithin(got, expectedSource(64, 32, double(frames - 1)), 2, true), 0.999);
  }
  std::string out;
  save(picture(0), "source-in.png");
  EXPECT_EQ(run(std::string(FXHOST) + " render " + q(kSource) + " --in " + q(work() / "source-in.png") + " --out " +
                    q(work() / "source-refused.png"),
                out),
            2);
  EXPECT_NE(out.find("source"), std::string::npos) << out;
  EXPECT_NE(out.find("--in"), std::string::npos) << out;
}

namespace {

// Every frame of a clip as the host decodes it.
std::vector<fx::Image> decodeAll(const fs::path& clip) {
  std::vector<fx::Image> out;
  media::ClipReader reader;
  std::string error;
  EXPECT_TRUE(reader.open(clip.string(), error)) << error;
  media::ClipFrame frame;
  while (reader.next(frame, error) == media::ClipReader::Status::Frame) out.push_back(frame.image);
  return out;
}

}  // namespace

TEST(ForeignMixer, TheShorterClipHoldsItsLastFrameOrLoops) {
  testclip::ClipSpec longSpec, shortSpec;
  longSpec.width = shortSpec.width = 48;
  longSpec.height = shortSpec.height = 32;
  longSpec.audioSeconds = shortSpec.audioSeconds = 0;
  longSpec.framesMs = {0, 1000, 2000, 3000, 4000};
  shortSpec.framesMs = {0, 1000};
  const fs::path a = work() / "long.mkv", b = work() / "short.mkv";
  std::string error;
  ASSERT_TRUE(testclip::makeClip(a.string(), longSpec, error)) << error;
  ASSERT_TRUE(testclip::makeClip(b.string(), shortSpec, error)) << error;
  const std::vector<fx::Image> longFrames = decodeAll(a), shortFrames = decodeAll(b);
  ASSERT_EQ(longFrames.size(), 5u);
  ASSERT_EQ(shortFrames.size(), 2u);
  struct Case {
    const char* args;
    int shortFrame[5];
  };
  // The short clip given first: the long one still sets the frame times.
  const Case cases[] = {{"", {0, 1, 1, 1, 1}}, {" --loop", {0, 1, 0, 1, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove_all(work() / "mixseq");
    fs::create_directories(work() / "mixseq");
    std::string out;
    ASSERT_EQ(run(std::string(FXHOST) + " render " + q(kMixer) + " --in " + q(b) + " --in " + q(a) + " --out " +
                      q(work() / "mixseq" / "f_%03d.png") + c.args,
                  out),
              0)
        << out;
    for (int k = 0; k < 5; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "f_%03d.png", k + 1);
      EXPECT_GE(shareWithin(load(work() / "mixseq" / name), expectedMix(shortFrames[size_t(c.shortFrame[k])],
                                                                         longFrames[size_t(k)]),
                            2),
                0.999)
          << "frame " << k;
    }
  }
}

TEST(ForeignSource, RendersAClipOfTheGivenDuration) {
  std::string out;
  const fs::path clip = work() / "source.mkv";
  ASSERT_EQ(run(std::string(FXHOST) + " render " + q(kSource) + " --size 64x32 --fps 10 --duration 1 --out " + q(clip),
                out),
            0)
      << out;
  media::ClipReader reader;
  std::string error;
  ASSERT_TRUE(reader.open(clip.string(), error)) << error;
  media::ClipFrame frame;
  int frames = 0;
  double last = -1;
  while (reader.next(frame, error) == media::ClipReader::Status::Frame) {
    ++frames;
    last = frame.time;
  }
  EXPECT_EQ(frames, 10);
  EXPECT_NEAR(last, 0.9, 1e-3);
}

// ---- library files cut short, still being written, or no file at all ----

namespace {

void copyPart(const fs::path& from, const fs::path& to, uintmax_t bytes) {
  std::ifstream in(from, std::ios::binary);
  std::string data(bytes, '\0');
  in.read(data.data(), std::streamsize(bytes));
  std::ofstream(to, std::ios::binary | std::ios::trunc).write(data.data(), in.gcount());
}

}  // namespace

TEST(LibraryFiles, AShortOrUnfinishedLibraryIsRefusedInOneLineByEveryCommand) {
  const fs::path whole = kEffect;
  const uintmax_t size = fs::file_size(whole);
  const fs::path dir = work() / "libs";
  fs::create_directories(dir);
  struct Case {
    const char* name;
    uintmax_t bytes;  // of the library; 0: an empty file
    const char* says;
  };
  const Case cases[] = {{"cut-1k.so", 1024, "is cut short or still being written"},
                        {"cut-100k.so", 100 * 1024, "is cut short or still being written"},
                        {"cut-half.so", size / 2, "is cut short or still being written"},
                        {"empty.so", 0, "is cut short or still being written"},
                        {"folder.so", 0, "is not a regular file"}};
  save(picture(0), "lib-in.png");
  const std::string commands[] = {"info {}", "check {} --quick",
                                  "render {} --in " + q(work() / "lib-in.png") + " --out " + q(work() / "lib-out.png"),
                                  "sheet {} --in " + q(work() / "lib-in.png") + " --vary 'Max Age=4,8' --out " +
                                      q(work() / "lib-sheet.png")};
  for (const Case& c : cases) {
    const fs::path lib = dir / c.name;
    fs::remove_all(lib);
    if (std::string(c.name) == "folder.so")
      fs::create_directories(lib);
    else
      copyPart(whole, lib, c.bytes);
    for (std::string command : commands) {
      command.replace(command.find("{}"), 2, q(lib));
      SCOPED_TRACE(command);
      std::string out;
      EXPECT_EQ(run(std::string(FXHOST) + " " + command, out), 2) << out;
      EXPECT_NE(out.find(c.says), std::string::npos) << out;
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
  }
}

TEST(LibraryFiles, ALibraryWrittenInTwoHalvesLoadsOnlyWhenWhole) {
  const fs::path lib = work() / "growing.so";
  const uintmax_t size = fs::file_size(kEffect);
  copyPart(kEffect, lib, size / 2);
  std::string out;
  EXPECT_EQ(run(std::string(FXHOST) + " info " + q(lib), out), 2) << out;
  EXPECT_NE(out.find("is cut short or still being written"), std::string::npos) << out;
  // The second half arrives.
  {
    std::ifstream in(kEffect, std::ios::binary);
    std::string data(size, '\0');
    in.read(data.data(), std::streamsize(size));
    std::ofstream tail(lib, std::ios::binary | std::ios::app);
    tail.write(data.data() + size / 2, std::streamsize(size - size / 2));
  }
  EXPECT_EQ(run(std::string(FXHOST) + " info " + q(lib), out), 0) << out;
  EXPECT_NE(out.find("Foreign Add"), std::string::npos) << out;
}
