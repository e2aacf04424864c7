// Where the analysis worker's time goes on one frame, on photographs at both
// analysis sizes: the segmentation network (input conversion and run), the
// post-processing of its mask (smoothing, components, measurements, mask
// bytes) and the face detector on the 128 x 128 crop; then the whole stage
// and the analyses per second it alone could sustain. Medians of N runs in
// one process; prints figures only.
//
//   bench_analysis [runs per figure, default 15] [photo directory, default build/testdata]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tools/analysis/handoff_picture.h"
#include "models/models.h"
#include "nn/net.h"
#include "subject/analysis_stage.h"
#include "subject/face_detection.h"
#include "subject/luma_histogram.h"
#include "subject/mask_components.h"
#include "subject/person_measurements.h"
#include "subject/person_segmentation.h"
#include "tools/cli/help.h"

namespace {

using Clock = std::chrono::steady_clock;

// Medians of the given pieces of work, timed in turn round after round (after
// one warm-up round), so that all of them see the same load on a shared
// machine.
std::vector<double> medianMs(int runs, const std::vector<std::function<void()>>& work) {
  for (const auto& w : work) w();
  std::vector<std::vector<double>> times(work.size());
  for (int i = 0; i < runs; ++i)
    for (size_t k = 0; k < work.size(); ++k) {
      const auto t0 = Clock::now();
      work[k]();
      times[k].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  std::vector<double> medians;
  for (auto& t : times) {
    std::sort(t.begin(), t.end());
    medians.push_back(t[t.size() / 2]);
  }
  return medians;
}

}  // namespace

int main(int argc, char** argv) {
  if (cli::wantsHelp(argc, argv)) {
    std::printf("usage: bench_analysis [runs per figure, default 15] [photo directory, default build/testdata]\n"
                "  Where the analysis worker's time goes on one frame, by stage.\n");
    return 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string dir = argc > 2 ? argv[2] : "build/testdata";
  fx::Net seg144, seg256;
  seg144.load(fx::kPersonSeg144);
  seg256.load(fx::kPersonSeg256);
  fx::FaceDetection face;

  std::printf("median of %d runs, single thread\n", runs);
  std::printf("%-16s %8s %10s %10s %10s %10s %12s %9s\n", "photo", "size", "network", "post", "face",
              "stage", "parts sum", "frames/s");
  for (const char* name : {"astronaut.png", "messi5.jpg", "basketball1.png"}) {
    fx::Image img;
    std::string error;
    if (!fx::loadImage(dir + "/" + name, img, error)) {
      std::fprintf(stderr, "bench_analysis: %s (scripts/fetch-testdata.sh fetches the photographs)\n", error.c_str());
      return 1;
    }
    for (int32_t h : {144, 256}) {
      const int32_t w = 256, n = w * h;
      const float region[4] = {0.35f, 0.55f, 0.3f, 0.3f};
      std::vector<uint8_t> handoff;
      fx::makeHandoff(img, h, region, handoff);
      fx::Net& net = h == 144 ? seg144 : seg256;

      std::vector<float> m(static_cast<size_t>(n)), previous(static_cast<size_t>(n));
      std::vector<uint8_t> bins(static_cast<size_t>(n)), bytes;
      std::vector<int32_t> labels(static_cast<size_t>(n)), stack(static_cast<size_t>(n));
      int32_t transparent = 0;
      bool primed = false;
      fx::SubjectResult result;
      float faceBox[4];
      auto stage = fx::makePersonAnalysis();
      fx::AnalysisFrame frame;
      frame.pixels = handoff.data();
      frame.width = w;
      frame.height = h;
      frame.hasCrop = true;
      std::copy(region, region + 4, frame.cropRegion);
      std::vector<uint8_t> mask;
      const std::vector<double> ms = medianMs(runs, {
          [&] {
            transparent = fx::segmentationInput(handoff.data(), w, h, net.input(), bins.data());
            net.run();
            if (!primed) std::copy(net.output(0), net.output(0) + n, previous.begin());  // smoothing baseline
            primed = true;
          },
          [&] {
            std::copy(net.output(0), net.output(0) + n, m.begin());
            fx::smoothMask(m.data(), previous.data(), n);
            const fx::MaskComponent person = fx::largestComponent(m.data(), w, h, labels.data(), stack.data());
            fx::measurePerson(m.data(), bins.data(), labels.data(), person, transparent, w, h, result);
            fx::maskBytes(m.data(), w, h, bytes);
          },
          [&] { face.detect(handoff.data() + static_cast<size_t>(n) * 4, region, faceBox); },
          [&] {
            stage->analyse(frame, result, mask);
            stage->published();
          },
      });
      const double network = ms[0], post = ms[1], faceMs = ms[2], whole = ms[3];
      const char* note = result.hasPerson ? "" : " (no person: face skipped)";
      std::printf("%-16s %4dx%-3d %8.2fms %8.3fms %8.2fms %8.2fms %10.2fms %9.1f%s\n", name, w, h, network, post,
                  faceMs, whole, network + post + faceMs, 1000.0 / whole, note);
    }
  }
  return 0;
}
