// The analysis stage outside the plugin, on the bytes its worker receives.
//
//   fxanalysis handoff PICTURE --height 144|256 --out FILE [--crop X0,Y0,W,H] [--max-pixels N]
//       writes the hand-off bytes for a picture: 256 x height RGBA, bottom
//       row first, then the 128 x 128 crop of the region (picture uv, y up);
//       pictures above N pixels (default 33554432) are refused
//   fxanalysis run --height 144|256 --out DIR [--crop X0,Y0,W,H] FILE...
//       analyses the hand-off files in order as consecutive published frames
//       of one stage; for frame k writes DIR/k.net.f32 (the segmentation
//       network's output, top row first) and DIR/k.mask.u8 (the stage's mask
//       bytes, bottom row first), and prints one result line per frame
//
// Exit status 0 on success, 1 when a file or the analysis fails, 2 for a bad
// command line.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "tools/analysis/handoff_picture.h"
#include "models/models.h"
#include "nn/net.h"
#include "subject/analysis_stage.h"
#include "subject/person_segmentation.h"

namespace {

const char kUsage[] =
    "usage: fxanalysis handoff PICTURE --height 144|256 --out FILE [--crop X0,Y0,W,H] [--max-pixels N]\n"
    "       fxanalysis run --height 144|256 --out DIR [--crop X0,Y0,W,H] FILE...\n";

int failure(const std::string& why) {
  std::fprintf(stderr, "fxanalysis: %s\n", why.c_str());
  return 1;
}

bool writeFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  return static_cast<bool>(out);
}

struct Options {
  int32_t height = 0;
  std::string out;
  bool hasCrop = false;
  float crop[4] = {};
  int64_t maxPixels = fx::kDefaultMaxPixels;
  std::vector<std::string> files;
};

// The options both commands take.
void addOptions(CLI::App& command, Options& o) {
  command.add_option("--height", o.height)->required()->transform(cli::oneOf({"144", "256"}, "144 or 256"));
  command.add_option("--out", o.out)->required();
  command
      .add_option_function<std::string>("--crop",
                                        [&o](const std::string& v) {
                                          o.hasCrop = true;
                                          std::sscanf(v.c_str(), "%f,%f,%f,%f", &o.crop[0], &o.crop[1], &o.crop[2],
                                                      &o.crop[3]);
                                        })
      ->check(cli::text(
          [](const std::string& v) {
            float c[4];
            char end = 0;
            return std::sscanf(v.c_str(), "%f,%f,%f,%f%c", &c[0], &c[1], &c[2], &c[3], &end) == 4;
          },
          "four numbers X0,Y0,W,H"));
}

int handoff(const Options& o) {
  fx::Image picture;
  std::string error;
  if (!fx::loadImage(o.files[0], picture, error, o.maxPixels)) return failure(error);
  std::vector<uint8_t> bytes;
  fx::makeHandoff(picture, o.height, o.hasCrop ? o.crop : nullptr, bytes);
  if (!writeFile(o.out, bytes.data(), bytes.size())) return failure("cannot write " + o.out);
  std::printf("%s: 256x%d%s, %zu bytes\n", o.out.c_str(), o.height, o.hasCrop ? " + 128x128 crop" : "", bytes.size());
  return 0;
}

int run(const Options& o) {
  const size_t n = size_t(256) * size_t(o.height), expected = n * 4 + (o.hasCrop ? 128 * 128 * 4 : 0);
  auto stage = fx::makePersonAnalysis();
  fx::Net net;  // the network alone, for its raw output
  net.load(o.height == 144 ? fx::kPersonSeg144 : fx::kPersonSeg256);
  std::vector<uint8_t> bins(n), mask;
  for (size_t k = 0; k < o.files.size(); ++k) {
    std::ifstream in(o.files[k], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return failure("cannot read " + o.files[k]);
    if (bytes.size() != expected) {
      return failure(o.files[k] + ": " + std::to_string(bytes.size()) + " bytes, expected " + std::to_string(expected));
    }
    fx::AnalysisFrame frame;
    frame.pixels = bytes.data();
    frame.width = 256;
    frame.height = o.height;
    frame.hasCrop = o.hasCrop;
    std::copy(o.crop, o.crop + 4, frame.cropRegion);
    fx::SubjectResult r;
    stage->analyse(frame, r, mask);
    stage->published();
    fx::segmentationInput(bytes.data(), 256, o.height, net.input(), bins.data());
    net.run();
    const std::string stem = o.out + "/" + std::to_string(k);
    if (!writeFile(stem + ".net.f32", net.output(0), n * sizeof(float)) ||
        !writeFile(stem + ".mask.u8", mask.data(), mask.size())) {
      return failure("cannot write " + stem + ".*");
    }
    std::printf("frame %zu: person %d box %.4f %.4f %.4f %.4f head %.4f %.4f %.4f face %d %.4f %.4f %.4f %.4f "
                "alpha %d personLuma %.4f %.4f %.4f frameLuma %.4f %.4f %.4f\n",
                k, r.hasPerson, r.personBox[0], r.personBox[1], r.personBox[2], r.personBox[3], r.head[0], r.head[1],
                r.head[2], r.hasFace, r.faceBox[0], r.faceBox[1], r.faceBox[2], r.faceBox[3], r.hasAlpha,
                r.personLuma[0], r.personLuma[1], r.personLuma[2], r.frameLuma[0], r.frameLuma[1], r.frameLuma[2]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"", "fxanalysis"};
  Options o;
  CLI::App* handoffCommand = app.add_subcommand("handoff");
  handoffCommand->add_option("PICTURE", o.files)->required()->expected(1);
  addOptions(*handoffCommand, o);
  handoffCommand->add_option("--max-pixels", o.maxPixels)->transform(cli::maxPixels());
  CLI::App* runCommand = app.add_subcommand("run");
  runCommand->add_option("FILE", o.files)->required();
  addOptions(*runCommand, o);
  if (const int status = cli::parse(app, argc, argv, kUsage); status != cli::kGoOn) return status;
  try {
    return handoffCommand->parsed() ? handoff(o) : run(o);
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}
