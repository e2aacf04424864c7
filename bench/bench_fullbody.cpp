// How well each "Shot" finds whole people: on hand-labelled full-body
// pictures in 4:3, 16:9, 9:16 and square frames, people at full and half
// height, the mean analysis mask over each person's body and away from every
// person, for "Close-up" and for "Full Body" with the framings it can run
// (the letterboxed frame alone, the tiles alone, all of them with squares
// around the people the previous result found), with the worker
// thread's CPU time per result (median of N runs, the framings interleaved
// round after round). Then the cut measure between successive analysed
// frames of a clip (motion) and between different pictures (cuts).
// Stage level: the hand-off bytes are made on the CPU as the GPU makes them,
// the masks are the network masks before the edge refinement. Prints
// figures only.
//
//   bench_fullbody [runs, default 3] [photo directory, default build/testdata]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "media/clip_reader.h"
#include "subject/analysis_layout.h"
#include "subject/analysis_stage.h"
#include "subject/luma_histogram.h"
#include "subject/person_segmentation.h"
#include "tools/analysis/body_figures.h"
#include "tools/analysis/handoff_picture.h"

namespace {

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

enum class Variant { kCloseUp, kFullBody, kLetterbox, kTiles };
const char* const kVariantNames[] = {"Close-up", "Full Body", "  box only", "  tiles only"};
// "Full Body" runs with the person squares; "box only" and "tiles only"
// without, to show what each framing gives on its own.

fx::AnalysisLayout layoutFor(Variant v, int w, int h) {
  if (v == Variant::kCloseUp) return fx::analysisLayout(fx::Shot::kCloseUp, w, h);
  fx::AnalysisLayout l = fx::analysisLayout(fx::Shot::kFullBody, w, h);
  if (v == Variant::kLetterbox) l.viewCount = 1;
  if (v == Variant::kTiles && l.viewCount > 1) {
    for (int i = 1; i < l.viewCount; ++i) l.views[i - 1] = l.views[i];
    --l.viewCount;
  }
  return l;
}

// A still frame analysed twice as the worker does (the second time with the
// person squares the first asked for, smoothed with the first): the second
// mask as values and its CPU time.
std::vector<float> analyse(const fx::Image& frame, Variant variant, double& cpuMs, int& gw, int& gh, int& views) {
  std::vector<uint8_t> bytes, mask;
  auto stage = fx::makePersonAnalysis();
  float regions[fx::kMaxPersonViews][4] = {};
  int count = 0;
  for (int pass = 0; pass < 2; ++pass) {
    fx::AnalysisLayout layout = layoutFor(variant, frame.width, frame.height);
    if (variant == Variant::kFullBody) layout = fx::analysisLayout(fx::Shot::kFullBody, frame.width, frame.height, regions, count);
    fx::AnalysisFrame f = fx::layoutFrame(frame, layout, bytes);
    fx::SubjectResult r;
    const double t0 = threadCpuMs();
    stage->analyse(f, r, mask);
    stage->published();
    count = stage->personRegions(regions);
    cpuMs = threadCpuMs() - t0;
    gw = f.width;
    gh = f.height;
    views = layout.viewCount;
  }
  std::vector<float> values(mask.size());
  for (int y = 0; y < gh; ++y)  // bytes are bottom row first
    for (int x = 0; x < gw; ++x) values[size_t(y) * gw + x] = mask[size_t(gh - 1 - y) * gw + x] / 255.0f;
  return values;
}

fx::ShotHistogram histogramOf(const fx::Image& img) {
  std::vector<uint8_t> bytes;
  fx::makeHandoff(img, fx::analysisHeightFor(img), nullptr, bytes);
  std::vector<uint8_t> bins(bytes.size() / 4);
  for (size_t i = 0; i < bins.size(); ++i)
    bins[i] = uint8_t(fx::lumaBin(bytes[i * 4] / 255.0f, bytes[i * 4 + 1] / 255.0f, bytes[i * 4 + 2] / 255.0f));
  fx::ShotHistogram h;
  fx::shotHistogram(bins.data(), int32_t(bins.size()), h);
  return h;
}

void cutFigures(const std::string& dir) {
  std::printf("\nCut measure (half the L1 distance of 16-bin luma histograms; a cut above %.2f)\n",
              double(fx::kCutDistance));
  media::ClipReader reader;
  std::string error;
  if (!reader.open(dir + "/vtest.avi", error)) {
    std::printf("  vtest.avi: %s\n", error.c_str());
  } else {
    media::ClipFrame frame;
    fx::ShotHistogram previous;
    std::vector<double> d;
    for (int i = 0; reader.next(frame, error) == media::ClipReader::Status::Frame; ++i) {
      if (i % 2 != 0) continue;  // the analysis takes about every second frame
      const fx::ShotHistogram h = histogramOf(frame.image);
      if (previous.total > 0) d.push_back(fx::shotDistance(previous, h));
      previous = h;
    }
    std::sort(d.begin(), d.end());
    if (!d.empty())
      std::printf("  vtest.avi, successive analysed frames (%zu pairs): median %.3f, max %.3f\n", d.size(),
                  d[d.size() / 2], d.back());
  }
  const char* files[] = {"basketball1.png", "messi5.jpg", "astronaut.png", "chelsea.png", "coffee.png",
                         "motorcycle_left.png", "rocket.jpg", "camera.png"};
  std::vector<fx::ShotHistogram> hs;
  std::vector<std::string> names;
  for (const char* f : files) {
    fx::Image img;
    if (!fx::loadImage(dir + "/" + f, img, error)) continue;
    hs.push_back(histogramOf(img));
    names.push_back(f);
  }
  int below = 0, pairs = 0;
  double lowest = 2.0;
  std::string lowestPair;
  for (size_t i = 0; i < hs.size(); ++i)
    for (size_t j = i + 1; j < hs.size(); ++j) {
      const double d = fx::shotDistance(hs[i], hs[j]);
      ++pairs;
      below += d <= double(fx::kCutDistance);
      if (d < lowest) {
        lowest = d;
        lowestPair = names[i] + " / " + names[j];
      }
    }
  std::printf("  cuts between %zu different pictures (%d pairs): %d not seen as cuts; lowest %.3f (%s)\n",
              hs.size(), pairs, below, lowest, lowestPair.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string dir = argc > 2 ? argv[2] : "build/testdata";
  std::printf("Mean analysis mask over each body (hand-labelled body rectangles) and away from every person;\n"
              "aim: >= 0.80 over bodies taller than 15 %% of the frame, <= 0.05 outside. CPU: worker thread ms per "
              "result, median of %d.\n\n",
              runs);
  std::printf("%-20s %-9s %-12s %-8s %-34s %8s %8s\n", "framing", "size", "shot", "views", "body (height)",
              "outside", "cpu ms");
  std::string error;
  for (const fx::BodyFraming& f : fx::bodyFramings()) {
    fx::Image source;
    if (!fx::loadBodyPicture(dir, *f.picture, source, error)) {
      std::printf("%-20s %s\n", f.name.c_str(), error.c_str());
      continue;
    }
    const fx::Image frame = fx::frameBodyPicture(source, f);
    for (int v = 0; v < 4; ++v) {
      const fx::AnalysisLayout layout = layoutFor(Variant(v), f.width, f.height);
      if (Variant(v) == Variant::kTiles && layout.viewCount == 1) continue;
      if (Variant(v) == Variant::kLetterbox && fx::analysisLayout(fx::Shot::kFullBody, f.width, f.height).viewCount == 1)
        continue;
      std::vector<double> cpu;
      std::vector<float> mask;
      int gw = 0, gh = 0, views = 0;
      for (int r = 0; r < runs; ++r) {
        double ms = 0;
        mask = analyse(frame, Variant(v), ms, gw, gh, views);
        cpu.push_back(ms);
      }
      const fx::BodyScore s = fx::scoreBodyMask(f, mask.data(), gw, gh);
      std::string bodies;
      for (size_t i = 0; i < s.body.size(); ++i) {
        if (s.body[i] < 0) continue;
        char b[32];
        std::snprintf(b, sizeof b, "%s%.2f (%.0f%%)", bodies.empty() ? "" : " ", double(s.body[i]),
                      double(s.bodyHeight[i]) * 100.0);
        bodies += b;
      }
      char size[16];
      std::snprintf(size, sizeof size, "%dx%d", f.width, f.height);
      std::printf("%-20s %-9s %-12s %-8d %-34s %8.3f %8.1f\n", v == 0 ? f.name.c_str() : "", v == 0 ? size : "",
                  kVariantNames[v], views, bodies.c_str(), double(s.outside), median(cpu));
    }
  }
  cutFigures(dir);
  return 0;
}
