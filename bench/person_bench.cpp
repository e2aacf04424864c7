// A 1920x1080 picture in motion, with the analysis results per second
// counted from the network mask the plugin took over.
#include "bench/person_bench.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "host/alloc_counter.h"
#include "bench/finish_frame.h"
#include "bench/frame_timing.h"
#include "bench/mask_figures.h"
#include "host/analysis_results.h"
#include "host/gl_checks.h"
#include "bench/moving_picture.h"
#include "host/frame_pacer.h"
#include "host/frame_renderer.h"
#include "host/test_card.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
// The canvas is 1920 + 256 pixels wide; with a step of 6, window offsets repeat every 128 frames.
constexpr int kW = 1920, kH = 1080, kSlide = 256;

// CPU time of the calling thread only, so work done on the plugin's other threads is left out.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Figures {
  double fps = 0;
  // Both are taken around renderFrame alone, so the upload and glFinish are not included.
  std::vector<double> wallMs, cpuMs;  // per frame, inside the plugin call
  // Allocations per frame: during the plugin call on the counting thread, and on all the plugin's
  // threads.
  double renderAllocs = 0, pluginAllocs = 0;
  double resultsPerSecond = 0;
};

// An empty list gives 0.
double maximum(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// Back to back, glFinish after every frame.
Figures run(host::FrameRenderer& r, MovingPicture& mover, int frames) {
  Figures f;
  host::AnalysisResults watch;
  watch.find();
  int results = 0;
  // Baselines, so the figures cover only this run; counting is switched on only around
  // renderFrame.
  const uint64_t r0 = host::pluginAllocationsOnCountingThread(), p0 = host::pluginAllocations();
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    mover.upload(r.inputTexture());
    const auto t0 = Clock::now();
    const double c0 = threadCpuMs();
    host::setCounting(true);
    r.renderFrame();
    host::setCounting(false);
    f.cpuMs.push_back(threadCpuMs() - c0);
    f.wallMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // glFinish comes after the timers stop, so wallMs leaves out the GPU's completion, but fps
    // below includes it.
    glFinish();
    // A frame counts as a result when the watched mask changed since the last check.
    results += watch.changed() ? 1 : 0;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Taken over the whole loop, so it includes the uploads and the glFinish after each frame.
  f.fps = frames / secs;
  f.renderAllocs = double(host::pluginAllocationsOnCountingThread() - r0) / frames;
  f.pluginAllocs = double(host::pluginAllocations() - p0) / frames;
  f.resultsPerSecond = results / secs;
  return f;
}

// The mask's age when shown, read from "Hold Picture": the picture shown is
// the frame the mask on screen was computed from, identified by one row of
// the output ("Cut Out" with the whole background kept is the picture). The
// first frame that shows a newer picture is the first that draws its mask.
struct Ages {
  std::vector<double> frames, ms;
  double fps = 0;
};

Ages maskAges(host::FrameRenderer& r, MovingPicture& mover, double fps, double seconds) {
  Ages a;
  host::FramePacer pacer(fps);
  // At 30 fps for 4 s, total is 120 and settle is 30, so the loop runs 150 frames.
  const int total = int(seconds * fps), settle = int(fps);  // the first second fills the ring
  // Indexed by frame - first: each iteration uploads exactly once, so the frame numbers run on
  // from first without gaps.
  std::vector<double> at;  // when each window was handed to the plugin, ms
  std::vector<uint8_t> row(size_t(kW) * 4);
  int64_t lastShown = -1;
  const int64_t first = mover.next();
  const auto start = Clock::now();
  for (int i = 0; i < total + settle; ++i) {
    pacer.waitForNextFrame();
    const int64_t frame = mover.next();
    mover.upload(r.inputTexture());
    at.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    r.renderFrame();
    GLint read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, r.framebuffer());
    // Reads the middle row of the plugin's output, then puts back the previous read binding.
    glReadPixels(0, kH / 2, kW, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    // The search covers the last 40 frames, within the 128-frame repeat of the window offsets, and
    // allows a difference of 2 per channel.
    const int64_t shown = mover.findRow(row.data(), kH / 2, std::max<int64_t>(first, frame - 40), frame, 2);
    // An age is recorded only for a picture newer than the last one shown, once a shown picture is
    // known and the settle second is over. For example, frame 100 showing 97 gives 3 frames and
    // at[100 - first] - at[97 - first] ms.
    if (shown >= first && shown > lastShown && lastShown >= 0 && i >= settle) {
      a.frames.push_back(double(frame - shown));
      a.ms.push_back(at[size_t(frame - first)] - at[size_t(shown - first)]);
    }
    // Also updated during the settle second, so the first recorded age compares against a picture
    // already seen.
    if (shown > lastShown) lastShown = shown;
  }
  // The pace actually achieved over all iterations, the settle second included.
  a.fps = (total + settle) / std::chrono::duration<double>(Clock::now() - start).count();
  return a;
}

// Bytes of the live textures named from `from` on (what was made since).
double textureBytesSince(const fxcheck::GLNameMarks& from) {
  double bytes = 0;
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  // Only the 256 names from the mark on are checked; glIsTexture skips names that are not live
  // textures.
  for (GLuint name = from.texture; name < from.texture + 256; ++name) {
    if (!glIsTexture(name)) continue;
    glBindTexture(GL_TEXTURE_2D, name);
    GLint w = 0, h = 0, format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    // Bytes per texel by internal format, with any other format counted as 4; a 1920x1080 RGBA16F
    // texture counts 16,588,800 bytes.
    const int texel = format == GL_RGBA16F ? 8 : format == GL_R8 ? 1 : format == GL_RG8 ? 2 : 4;
    bytes += double(w) * double(h) * texel;
  }
  // Restores the 2D texture binding found on entry.
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  return bytes;
}

// "AI Person" against "Whole Frame" at 1280x720, the picture in motion (one
// upload per frame on both sides), in interleaved rounds of finished frames.
int comparePerson720(const host::PluginLibrary& lib, int person, int frames, int rounds) {
  constexpr int kW720 = 1280, kH720 = 720;
  MovingPicture mover;
  mover.make("build/testdata/astronaut.png", kW720, kH720, kSlide, 6);
  host::FrameRenderer r;
  std::string err;
  // The renderer starts on a plain test card; the moving picture arrives through the per-frame
  // uploads.
  if (!r.init(lib, host::makeTestCard(kW720, kH720), {}, err))
    return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;
  const CpuWatch watch;
  struct Case {
    const char* name;
    float mode;
  } const cases[] = {{"Whole Frame", 3.0f}, {"AI Person", 1.0f}};
  // Warm-up at a live pace: the worker loads its networks and settles.
  for (const Case& c : cases) {
    // Each case gets 60 frames at 30 fps, two seconds of warm-up, before anything is measured.
    r.setParam(uint32_t(person), c.mode);
    host::FramePacer pacer(30.0);
    for (int i = 0; i < 60; ++i) {
      pacer.waitForNextFrame();
      mover.upload(r.inputTexture());
      r.renderFrame();
    }
    finishFrame();
  }
  std::vector<Side> sides;
  for (const Case& c : cases)
    sides.push_back({c.name, [&, c](PerFrame& out) {
                       r.setParam(uint32_t(person), c.mode);
                       // Three unmeasured frames after switching mode, finished before measuring
                       // starts.
                       for (int i = 0; i < 3; ++i) {
                         mover.upload(r.inputTexture());
                         r.renderFrame();
                       }
                       finishFrame();
                       return measureFrames(watch, frames, [&] {
                         mover.upload(r.inputTexture());
                         const bool drawn = r.renderFrame();
                         finishFrame();
                         return drawn;
                       }, out);
                     }});
  printMachine(reinterpret_cast<const char*>(glGetString(GL_RENDERER)), watch);
  std::printf("%dx%d picture in motion, %d rounds of %d frames per case, interleaved; every frame finished\n"
              "(fence); the analysis worker's CPU counts in the process's CPU, not in the driver's\n\n",
              kW720, kH720, rounds, frames);
  const std::vector<SideFigures> figures = interleave(sides, rounds);
  // An empty result is reported as a refused frame.
  if (figures.empty()) return std::fprintf(stderr, "bench: the plugin refused a frame\n"), 1;
  printTable(figures, 0);
  // The figures follow the order of `cases`: index 1 is AI Person and index 0 is Whole Frame.
  printAim("\"AI Person\" / \"Whole Frame\", 1280x720", medianRatio(figures[1], figures[0]), 2.5);
  printMachine(reinterpret_cast<const char*>(glGetString(GL_RENDERER)), watch);
  std::printf("\n");
  return 0;
}

}  // namespace

int benchPerson(const host::PluginLibrary& lib, const std::vector<host::ParamInfo>& params, int frames, int rounds) {
  // -1 marks an absent parameter; only "Person" is required, and the others gate the later
  // sections.
  int person = -1, sync = -1, view = -1, background = -1;
  for (const host::ParamInfo& p : params) {
    if (p.name == "Person") person = int(p.index);
    if (p.name == "Sync") sync = int(p.index);
    if (p.name == "View") view = int(p.index);
    if (p.name == "Background") background = int(p.index);
  }
  if (person < 0) return std::fprintf(stderr, "bench: the plugin has no 'Person' parameter\n"), 1;
  // The 1280x720 comparison runs first, and any failure there ends the bench.
  if (const int rc = comparePerson720(lib, person, frames, rounds); rc != 0) return rc;

  MovingPicture mover;
  mover.make("build/testdata/astronaut.png", kW, kH, kSlide, 6);
  host::FrameRenderer r;
  std::string err;
  if (!r.init(lib, host::makeTestCard(kW, kH), {}, err)) return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;

  std::printf("%dx%d picture in motion, %d frames per case back to back (glFinish after every frame) after\n"
              "60 warm-up frames at 30 fps; times inside the plugin call in ms: wall clock, and CPU time of\n"
              "the render thread (on a software GL the wall clock also holds the rasteriser's work)\n\n",
              kW, kH, frames);
  std::printf("%-12s %7s %8s %19s %19s %15s %15s %10s\n", "Person", "fps", "vs whole", "wall ms med / max",
              "thread cpu med/max", "render allocs/f", "worker+render/f", "results/s");
  struct Case {
    const char* name;
    float mode;
  } cases[] = {{"Whole Frame", 3.0f}, {"Input Alpha", 2.0f}, {"AI Person", 1.0f}};
  double wholeFps = 0;
  Figures ai;
  for (const Case& c : cases) {
    r.setParam(uint32_t(person), c.mode);
    // Warm-up at a live pace: the worker loads its networks and settles.
    host::FramePacer pacer(30.0);
    for (int i = 0; i < 60; ++i) {
      pacer.waitForNextFrame();
      mover.upload(r.inputTexture());
      r.renderFrame();
    }
    glFinish();
    Figures f = run(r, mover, frames);
    if (c.mode == 3.0f) wholeFps = f.fps;
    if (c.mode == 1.0f) ai = f;
    char wall[32], cpu[32];
    std::snprintf(wall, sizeof wall, "%.2f / %.2f", median(f.wallMs), maximum(f.wallMs));
    std::snprintf(cpu, sizeof cpu, "%.2f / %.2f", median(f.cpuMs), maximum(f.cpuMs));
    std::printf("%-12s %7.1f %7.3fx %19s %19s %15.2f %15.2f %10.2f\n", c.name, f.fps, f.fps / wholeFps, wall, cpu,
                f.renderAllocs, f.pluginAllocs, c.mode == 3.0f ? 0.0 : f.resultsPerSecond);
  }
  // A Whole Frame rate of 50 fps gives 20 ms, the unit for the AI Person ratios below.
  const double wholeFrameMs = 1000.0 / wholeFps;
  std::printf("\nAI Person, render thread's CPU time in the plugin call: median %.2f ms, max %.2f ms = %.4fx / %.4fx\n"
              "  the Whole Frame frame time of %.1f ms (the call only: the frame's cost is the finished frame above)\n",
              median(ai.cpuMs), maximum(ai.cpuMs), median(ai.cpuMs) / wholeFrameMs, maximum(ai.cpuMs) / wholeFrameMs,
              wholeFrameMs);
  std::printf("AI Person, whole frame time: %.1f ms = %.3fx Whole Frame's (the worker's networks and the mask\n"
              "  refinement share this machine's cores with the software rasteriser)\n",
              1000.0 / ai.fps, wholeFps / ai.fps);
  std::printf("results/s: network masks taken over per second (the mask changed after a frame)\n"
              "worker+render/f: the plugin's allocations on all its threads, per frame\n");

  int blur = -1;
  for (const host::ParamInfo& p : params)
    if (p.name == "Blur") blur = int(p.index);
  if (view >= 0 && blur >= 0) {
    // The blur view against "Cut Out" in rounds taken in turn, so that both
    // see the same load; the GPU memory is that of the textures the plugin
    // made when the view was first chosen.
    std::printf("\nBlur Background against Cut Out (AI Person, %d frames per round, 3 rounds in turn):\n", frames);
    std::printf("%-18s %8s %10s %19s %15s\n", "Blur", "fps", "vs Cut Out", "wall ms med / max", "GPU memory");
    r.setParam(uint32_t(person), 1.0f);
    const float defaultBlur = params[size_t(blur)].defaultValue;
    // The default blur and 1.0, labelled as value * 64 px, so 1.0 prints as "64 px".
    for (float value : {defaultBlur, 1.0f}) {
      r.setParam(uint32_t(blur), value);
      std::vector<double> cutFps, blurFps, blurWall;
      r.setParam(uint32_t(view), 3.0f);
      // The marks are taken before the first frame in the blur view, so the textures made for that
      // view fall within the scanned names; 0 bytes prints "(same targets)".
      const fxcheck::GLNameMarks marks = fxcheck::nextGLNames();
      r.renderFrame();
      glFinish();
      const double memory = textureBytesSince(marks);
      // Cut Out and the blur view alternate in each round, and the blur view's wall times from all
      // three rounds are pooled.
      for (int round = 0; round < 3; ++round) {
        r.setParam(uint32_t(view), 0.0f);
        cutFps.push_back(run(r, mover, frames).fps);
        r.setParam(uint32_t(view), 3.0f);
        const Figures f = run(r, mover, frames);
        blurFps.push_back(f.fps);
        blurWall.insert(blurWall.end(), f.wallMs.begin(), f.wallMs.end());
      }
      char label[32], wall[32];
      std::snprintf(label, sizeof label, "%.0f px%s", double(value) * 64.0, value == defaultBlur ? " (default)" : "");
      std::snprintf(wall, sizeof wall, "%.2f / %.2f", median(blurWall), maximum(blurWall));
      char made[32] = "(same targets)";
      if (memory > 0) std::snprintf(made, sizeof made, "%.0f KB", memory / 1024.0);
      // vs Cut Out is Cut Out's median fps over the blur view's: 60 against 40 gives 1.500x.
      std::printf("%-18s %8.1f %9.3fx %19s %15s\n", label, median(blurFps), median(cutFps) / median(blurFps), wall, made);
      std::printf("%-18s %8.1f\n", "  Cut Out, same run", median(cutFps));
    }
    std::printf("vs Cut Out: Cut Out's fps / the blur view's, i.e. the blur view's frame time in Cut Outs (aim: 1.5x or\n"
                "  less); GPU memory: the textures the view added (the blur's targets), at 1920x1080\n");
    // Restores the default blur and Cut Out before the next section.
    r.setParam(uint32_t(blur), defaultBlur);
    r.setParam(uint32_t(view), 0.0f);
  }
  // Without Sync, View and Background the mask-age table is skipped.
  if (sync < 0 || view < 0 || background < 0) return benchMaskFigures(lib, params, "build/testdata");
  // Frames counted from the one whose pixels were analysed to the first one
  // that draws its mask, and the wall-clock time between their hand-over.
  std::printf("\nmask age when first shown (AI Person, frames presented at a live pace, 4 s each):\n");
  std::printf("%-10s %9s %8s %21s %21s\n", "pace", "achieved", "masks", "frames med / worst", "ms med / worst");
  r.setParam(uint32_t(person), 1.0f);
  r.setParam(uint32_t(view), 0.0f);        // Cut Out
  r.setParam(uint32_t(background), 1.0f);  // all of the picture kept
  r.setParam(uint32_t(sync), 1.0f);        // Hold Picture
  // The same settings are measured at two live paces, 4 s each.
  for (double fps : {30.0, 60.0}) {
    const Ages a = maskAges(r, mover, fps, 4.0);
    char ageFrames[32], ms[32];
    std::snprintf(ageFrames, sizeof ageFrames, "%.0f / %.0f", median(a.frames), maximum(a.frames));
    std::snprintf(ms, sizeof ms, "%.1f / %.1f", median(a.ms), maximum(a.ms));
    std::printf("%4.0f fps   %7.1f/s %8zu %21s %21s\n", fps, a.fps, a.frames.size(), ageFrames, ms);
  }
  // Sync is turned off and this renderer released before the mask figures run.
  r.setParam(uint32_t(sync), 0.0f);
  r.release();
  return benchMaskFigures(lib, params, "build/testdata");
}

}  // namespace bench
