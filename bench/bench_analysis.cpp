// Where the analysis worker's time goes on one result, on photographs at both
// analysis sizes, stage by stage: the hand-off copy of the read-back bytes
// (on the render thread), the segmentation network (input conversion and
// run), the mask's temporal smoothing and connected components, the luma
// histograms with the person's box and head, the face crop and detector, and
// the publishing (mask bytes for the GPU, the next smoothing baseline). Then
// the whole stage as the worker runs it, with the worker thread's CPU time,
// and what that costs at 30 results per second as a share of one core.
// Median and 99th percentile of N runs in one process, the pieces timed in
// turn round after round; prints figures only.
//
//   bench_analysis [runs per figure, default 100] [photo directory, default build/testdata]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
#include "cli/cli.h"

namespace {

using Clock = std::chrono::steady_clock;

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Figure {
  double median = 0, p99 = 0, cpuMedian = 0;
};

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

// The given pieces of work timed in turn round after round (after one
// warm-up round), so that all of them see the same load on a shared machine.
std::vector<Figure> measure(int runs, const std::vector<std::function<void()>>& work) {
  for (const auto& w : work) w();
  std::vector<std::vector<double>> wall(work.size()), cpu(work.size());
  for (int i = 0; i < runs; ++i)
    for (size_t k = 0; k < work.size(); ++k) {
      const auto t0 = Clock::now();
      const double c0 = threadCpuMs();
      work[k]();
      cpu[k].push_back(threadCpuMs() - c0);
      wall[k].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  std::vector<Figure> out;
  for (size_t k = 0; k < work.size(); ++k) out.push_back({quantile(wall[k], 0.5), quantile(wall[k], 0.99), quantile(cpu[k], 0.5)});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 100;
  std::string dir = "build/testdata";
  CLI::App app{"", "bench_analysis"};
  app.add_option("RUNS", runs)->transform(cli::count(1, 1000000, "a number of runs from 1 to 1000000"));
  app.add_option("DIR", dir);
  if (const int status = cli::parse(app, argc, argv,
                                    "usage: bench_analysis [runs per figure, default 100] [photo directory, default "
                                    "build/testdata]\n"
                                    "  Where the analysis worker's time goes on one frame, by stage.\n");
      status != cli::kGoOn)
    return status;
  fx::Net seg144, seg256;
  seg144.load(fx::kPersonSeg144);
  seg256.load(fx::kPersonSeg256);
  fx::FaceDetection face;

  std::printf("%d runs per figure, single thread; times in ms, wall clock and the thread's CPU time (on a\n"
              "loaded machine the CPU time is what the worker takes from the show)\n", runs);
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
      std::vector<uint8_t> handoff, copy;
      fx::makeHandoff(img, h, region, handoff);
      copy.reserve(handoff.size());
      fx::Net& net = h == 144 ? seg144 : seg256;

      std::vector<float> m(static_cast<size_t>(n)), previous(static_cast<size_t>(n)), baseline;
      std::vector<uint8_t> bins(static_cast<size_t>(n)), bytes;
      std::vector<int32_t> labels(static_cast<size_t>(n)), stack(static_cast<size_t>(n));
      int32_t transparent = 0;
      bool primed = false;
      fx::MaskComponent person;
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
      const std::vector<Figure> f = measure(runs, {
          [&] {
            copy.resize(handoff.size());
            std::memcpy(copy.data(), handoff.data(), handoff.size());
          },
          [&] {
            transparent = fx::segmentationInput(handoff.data(), w, h, net.input(), bins.data());
            net.run();
            if (!primed) std::copy(net.output(0), net.output(0) + n, previous.begin());  // smoothing baseline
            primed = true;
          },
          [&] {
            std::copy(net.output(0), net.output(0) + n, m.begin());
            fx::smoothMask(m.data(), previous.data(), n);
            person = fx::largestComponent(m.data(), w, h, labels.data(), stack.data());
          },
          [&] { fx::measurePerson(m.data(), bins.data(), labels.data(), person, transparent, w, h, result); },
          [&] { face.detect(handoff.data() + static_cast<size_t>(n) * 4, region, faceBox); },
          [&] {
            fx::maskBytes(m.data(), w, h, bytes);
            baseline.assign(m.begin(), m.end());
          },
          [&] {
            stage->analyse(frame, result, mask);
            stage->published();
          },
      });
      const char* labelsOf[] = {"hand-off copy (render thread)", "segmentation: input and network",
                                "smoothing and components", "histograms, box and head",
                                "face crop and detector", "publish: mask bytes, baseline"};
      std::printf("\n%s %dx%d%s\n", name, w, h, result.hasPerson ? "" : " (no person: the stage skips the face)");
      std::printf("  %-34s %8s %8s %9s\n", "stage", "median", "p99", "cpu med");
      double sum = 0;
      for (int k = 0; k < 6; ++k) {
        std::printf("  %-34s %8.3f %8.3f %9.3f\n", labelsOf[k], f[size_t(k)].median, f[size_t(k)].p99,
                    f[size_t(k)].cpuMedian);
        if (k > 0) sum += f[size_t(k)].median;
      }
      const Figure& whole = f[6];
      std::printf("  %-34s %8.3f %8.3f %9.3f   (parts: %.3f wall)\n", "whole stage as the worker runs it",
                  whole.median, whole.p99, whole.cpuMedian, sum);
      std::printf("  worker's share of one core at 30 results/s: %.1f %% (aim: below 5 %%)\n",
                  whole.cpuMedian * 30.0 / 10.0);
    }
  }
  return 0;
}
