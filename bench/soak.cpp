// Long runs of a plugin library through plugMain, watching what a host would
// notice over hours: memory (RSS and heap), live GL objects, GL errors and
// threads. Two phases: N frames on one instance with its parameters moving,
// then N instance cycles (instantiate, a few frames, de-instantiate). Each
// phase ends with one verdict line: flat or growing, with the slope.
//
// A library with person isolation (a "Person" parameter) is an analyser: it
// gets a photograph of a person moving over the test card, "Person" stays on
// "AI Person" (or the option --person names, e.g. "Whole Frame" to compare
// with a worker that never starts), and the soak also prints the analysis
// results per second and how many cycles ran a worker. --view holds "View"
// on one option (e.g. "Blur Background") instead of moving it.
//
//   soak LIBRARY [--frames N] [--cycles N] [--size WxH] [--picture FILE] [--person OPTION] [--view OPTION]
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "host/analysis_results.h"
#include "bench/moving_picture.h"
#include "host/headless_gl.h"
#include "host/core/plugin_library.h"
#include "host/gl_checks.h"
#include "tests/support/thread_checks.h"

namespace {

struct Sample {
  double x;  // frames or cycles done
  double rssKB, heapKB;
  int glObjects, threads;
  double resultsPerSecond = -1;  // an analyser's, since the sample before
  int64_t workerCycles = -1;     // an analyser's cycles so far that ran a worker
};

int threadCount() {
  std::vector<host::ThreadEntry> threads;
  host::listThreads(threads);
  return int(threads.size());
}

// The analysis worker's name: each cycle of an analyser must have one
// running, and none may outlive its instance.
constexpr const char* kWorkerName = "fx-analysis";

// Threads an instance left behind (see ThreadWatch), reported by id and name.
bool threadsEnded(const fxcheck::ThreadWatch& watch, const char* when) {
  const std::string left = watch.leftRunningAfterExit();
  if (!left.empty()) std::printf("%s: threads left running: %s\n", when, left.c_str());
  return left.empty();
}

struct Host {
  host::PluginLibrary lib;
  std::vector<host::ParamInfo> params;
  GLuint input = 0, canvas = 0, fbo = 0;
  int width = 320, height = 180;
  int64_t errors = 0;
  // An analyser's "Person" parameter, held on `personOn`; -1 for other plugins.
  int personIndex = -1;
  float personOn = 1.0f;
  // "View" held on `viewOn` with --view; -1 when it moves like the others.
  int viewIndex = -1;
  float viewOn = 0.0f;
  bool moving = false;  // the input is `picture`, one step further every frame
  bench::MovingPicture picture;

  void* instantiate(std::string& err) {
    void* inst = lib.instantiate(uint32_t(width), uint32_t(height), err);
    if (inst && personIndex >= 0) lib.setFloat(inst, uint32_t(personIndex), personOn);
    if (inst && viewIndex >= 0) lib.setFloat(inst, uint32_t(viewIndex), viewOn);
    return inst;
  }

  bool frame(void* inst, int64_t i) {
    // Parameters move through their range, one per frame; every 97th frame
    // mixes out so the plugin also goes through its bypass and back.
    const host::ParamInfo* moved = params.empty() ? nullptr : &params[size_t(i) % params.size()];
    if (moved && int(moved->index) != personIndex && int(moved->index) != viewIndex) {
      const host::ParamInfo& p = *moved;
      float v = p.elementValues.empty() ? float((i * 37) % 101) / 100.0f
                                        : p.elementValues[size_t(i / 7) % p.elementValues.size()];
      if (p.name == "Mix" && i % 97 == 0) v = 0.0f;
      lib.setFloat(inst, p.index, v);
    }
    if (moving) picture.upload(input);
    ffgl::TextureInfo tex{uint32_t(width), uint32_t(height), uint32_t(width), uint32_t(height), input};
    ffgl::TextureInfo* list[1] = {&tex};
    ffgl::ProcessRecord rec{1, list, fbo};
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    uint32_t r = lib.callP(ffgl::kProcessOpenGL, &rec, inst);
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) ++errors;
    return r == ffgl::kSuccess;
  }
};

GLuint makeTexture(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
      p[0] = uint8_t(x * 255 / w);
      p[1] = uint8_t(y * 255 / h);
      p[2] = uint8_t((x ^ y) & 0xFF);
      p[3] = 255;
    }
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

void printSample(const char* phase, const Sample& s, int64_t errors) {
  std::printf("%-6s %9.0f  rss %9.0f KB  heap %9.0f KB  GL objects %4d  GL errors %lld  threads %d", phase, s.x,
              s.rssKB, s.heapKB, s.glObjects, static_cast<long long>(errors), s.threads);
  if (s.resultsPerSecond >= 0) std::printf("  results/s %.1f", s.resultsPerSecond);
  if (s.workerCycles >= 0) std::printf("  worker ran in %lld", static_cast<long long>(s.workerCycles));
  std::printf("\n");
  std::fflush(stdout);
}

// The photograph an analyser sees by default: the test data next to the
// build, found from the working directory or from this program's folder.
std::string defaultPicture(const char* argv0) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path candidates[] = {fs::path("build/testdata/astronaut.png"),
                                 fs::path(argv0).parent_path() / "../testdata/astronaut.png"};
  for (const fs::path& p : candidates)
    if (fs::is_regular_file(p, ec)) return p.string();
  return "";
}

// Judged on the second half of the samples, after caches have filled:
// growing when the fitted line rises by more than the allowance over the run.
void verdict(const char* phase, const char* unit, const std::vector<Sample>& all, int64_t errors, bool objectsBack,
             bool threadsBack) {
  std::vector<Sample> s(all.begin() + long(all.size() / 2), all.end());
  if (s.size() < 2) s = all;
  const double span = s.back().x - s.front().x;
  const double heap = host::slope(s, &Sample::x, &Sample::heapKB), rss = host::slope(s, &Sample::x, &Sample::rssKB);
  const bool flat = heap * span < 256.0 && rss * span < 2048.0 && errors == 0 && objectsBack && threadsBack;
  std::printf("verdict %s: %s (heap %+.3f KB, RSS %+.3f KB per 1000 %s; GL objects %s; GL errors %lld; threads %s)\n",
              phase, flat ? "flat" : "growing", heap * 1000.0, rss * 1000.0, unit,
              objectsBack ? "back to the start" : "LEFT BEHIND", static_cast<long long>(errors),
              threadsBack ? "ended" : "LEFT RUNNING");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: soak LIBRARY [--frames N] [--cycles N] [--size WxH] [--picture FILE] [--person OPTION]\n"
      "            [--view OPTION]\n"
      "  Runs N frames on one instance, then N instance cycles, and prints whether memory, GL objects,\n"
      "  GL errors and threads stay flat (defaults: 10000 frames, 100 cycles, 320x180).\n";
  int64_t frames = 10000, cycles = 100;
  Host h;
  std::string library, picturePath, personOption = "AI Person", viewOption;
  CLI::App app{"", "soak"};
  app.add_option("LIBRARY", library)->required();
  app.add_option("--frames", frames)->transform(cli::count(1, 1000000000000, "a frame count from 1 to 10^12"));
  app.add_option("--cycles", cycles)->transform(cli::count(1, 1000000000000, "a cycle count from 1 to 10^12"));
  app.add_option_function<std::string>("--size", [&h](const std::string& v) { cli::splitSize(v, h.width, h.height); })
      ->transform(cli::size(1, 8192));
  CLI::Option* picture = app.add_option("--picture", picturePath);
  app.add_option("--person", personOption);
  app.add_option("--view", viewOption);
  if (const int status = cli::parse(app, argc, argv, usage); status != cli::kGoOn) return status;
  const bool pictureGiven = picture->count() > 0;
  std::string err;
  host::HeadlessGL gl;
  if (!gl.create(err)) return std::fprintf(stderr, "soak: %s\n", err.c_str()), 1;
  if (!h.lib.open(library, err)) return std::fprintf(stderr, "soak: %s\n", err.c_str()), 1;
  h.lib.setLogCallback([](char* line) { std::fprintf(stderr, "[plugin] %s\n", line); });
  h.params = h.lib.queryParameters();
  for (const host::ParamInfo& p : h.params)
    if (p.name == "Person") {
      h.personIndex = int(p.index);
      bool known = false;
      for (size_t e = 0; e < p.elementNames.size() && e < p.elementValues.size(); ++e)
        if (p.elementNames[e] == personOption) {
          h.personOn = p.elementValues[e];
          known = true;
        }
      if (!known) return std::fprintf(stderr, "soak: \"Person\" has no option '%s'\n", personOption.c_str()), 2;
    }
  for (const host::ParamInfo& p : h.params)
    if (p.name == "View" && !viewOption.empty()) {
      for (size_t e = 0; e < p.elementNames.size() && e < p.elementValues.size(); ++e)
        if (p.elementNames[e] == viewOption) {
          h.viewIndex = int(p.index);
          h.viewOn = p.elementValues[e];
        }
    }
  if (!viewOption.empty() && h.viewIndex < 0)
    return std::fprintf(stderr, "soak: no \"View\" option '%s'\n", viewOption.c_str()), 2;
  const bool analyser = h.personIndex >= 0;
  h.moving = analyser || pictureGiven;
  if (analyser && !pictureGiven) picturePath = defaultPicture(argv[0]);
  if (h.moving) {
    const int slide = std::max(8, h.width / 8);
    if (!h.picture.make(picturePath, h.width, h.height, slide, std::max(1, slide / 40)))
      return std::fprintf(stderr, "soak: cannot use the picture '%s'\n", picturePath.c_str()), 2;
  }
  h.input = makeTexture(h.width, h.height);
  h.canvas = makeTexture(h.width, h.height);
  glGenFramebuffers(1, &h.fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, h.fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, h.canvas, 0);
  std::printf("soak %s at %dx%d: %lld frames, %lld cycles\n", h.lib.name().c_str(), h.width, h.height,
              static_cast<long long>(frames), static_cast<long long>(cycles));
  if (analyser)
    std::printf("analyser: \"Person\" on \"%s\", input %s moving over the test card; results/s: network\n"
                "masks taken over per second (the mask changed after a frame)\n",
                personOption.c_str(), picturePath.empty() ? "without a photograph" : picturePath.c_str());
  if (h.viewIndex >= 0) std::printf("\"View\" held on \"%s\"\n", viewOption.c_str());

  auto sample = [&](double x) {
    glFinish();
    return Sample{x, host::residentKB(), host::heapKB(), fxcheck::countLiveGLObjects().total(), threadCount()};
  };
  const int objectsAtStart = fxcheck::countLiveGLObjects().total();

  // Frames on one instance.
  if (frames > 0) {
    const fxcheck::ThreadWatch watch(kWorkerName);
    void* inst = h.instantiate(err);
    if (!inst) return std::fprintf(stderr, "soak: %s\n", err.c_str()), 1;
    host::AnalysisResults results;
    if (analyser && !results.find()) std::fprintf(stderr, "soak: no network mask found; results/s stays 0\n");
    std::vector<Sample> samples;
    const int64_t every = frames >= 20 ? frames / 20 : 1;
    int64_t refused = 0, resultsInInterval = 0;
    auto start = std::chrono::steady_clock::now(), intervalStart = start;
    for (int64_t i = 0; i < frames; ++i) {
      refused += h.frame(inst, i) ? 0 : 1;
      if (analyser) {
        glFinish();
        resultsInInterval += results.changed() ? 1 : 0;
      }
      if ((i + 1) % every == 0) {
        samples.push_back(sample(double(i + 1)));
        if (analyser) {
          const auto now = std::chrono::steady_clock::now();
          samples.back().resultsPerSecond =
              double(resultsInInterval) / std::chrono::duration<double>(now - intervalStart).count();
          resultsInInterval = 0;
          intervalStart = now;
        }
        printSample("frame", samples.back(), h.errors);
      }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    h.lib.deinstantiate(inst);
    glFinish();
    std::printf("frames: %.0f per second, %lld refused\n", double(frames) / secs, static_cast<long long>(refused));
    const bool threadsBack = threadsEnded(watch, "frames");
    verdict("frames", "frames", samples, h.errors, fxcheck::countLiveGLObjects().total() == objectsAtStart,
            threadsBack);
  }

  // Instance cycles: every cycle must give back its GL objects and threads.
  if (cycles > 0) {
    std::vector<Sample> samples;
    const int64_t every = cycles >= 20 ? cycles / 20 : 1;
    const int64_t errorsBefore = h.errors;
    bool objectsBack = true, threadsBack = true;
    int64_t workerCycles = 0;
    for (int64_t c = 0; c < cycles; ++c) {
      const fxcheck::ThreadWatch watch(kWorkerName);
      void* inst = h.instantiate(err);
      if (!inst) return std::fprintf(stderr, "soak: cycle %lld: %s\n", static_cast<long long>(c), err.c_str()), 1;
      for (int f = 0; f < 3; ++f) {
        h.frame(inst, c * 3 + f);
        // An analyser's first frame starts its worker and a readback; with
        // the GPU done the next frame hands the picture over, so the
        // instance goes away while its worker analyses.
        if (analyser && f == 0) glFinish();
      }
      workerCycles += host::anyThreadNamed(kWorkerName) ? 1 : 0;
      h.lib.deinstantiate(inst);
      if (threadsBack) threadsBack = threadsEnded(watch, ("cycle " + std::to_string(c + 1)).c_str());
      if ((c + 1) % every == 0) {
        samples.push_back(sample(double(c + 1)));
        if (analyser) samples.back().workerCycles = workerCycles;
        objectsBack = objectsBack && samples.back().glObjects == objectsAtStart;
        printSample("cycle", samples.back(), h.errors - errorsBefore);
      }
    }
    verdict("cycles", "cycles", samples, h.errors - errorsBefore, objectsBack, threadsBack);
  }
  return 0;
}
