// timing: GL initialisation of the first and later instances, the frame
// call at 1920x1080 against the host's own copy frame in the same run, and
// heap allocations per frame on the render thread. output: at default
// settings the output is not all black or all transparent, and a frame with
// "Mix" at 0 equals its input.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "host/alloc_counter.h"
#include "host/check/checks.h"
#include "host/check/rig.h"
#include "host/test_card.h"

namespace fxcheck {

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest rank on a sorted copy: index ceil(q*n)-1, clamped to n-1; for n=5, q=0.5 gives index 2,
// the middle, and for n=60, q=0.99 gives 59, the largest. An empty list gives 0 rather than
// failing.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, size_t(std::ceil(q * double(v.size()))) - (q > 0 ? 1 : 0));
  return v[i];
}

// Only a parameter named exactly Mix, mix or MIX with no element list counts, so an option list of
// that name is ignored; -1 when none.
int mixIndex(const Rig& r) {
  for (const host::ParamInfo& p : r.params)
    if ((p.name == "Mix" || p.name == "mix" || p.name == "MIX") && p.elementValues.empty()) return int(p.index);
  return -1;
}

}  // namespace

CheckResult checkTiming(const CheckOptions& o, ChildChannel& out) {
  const char* kName = "timing";
  const int w = 1920, h = 1080;
  Rig r;
  CheckResult refused;
  if (!startRig(r, kName, o, out, refused, w, h)) return refused;
  // Allocation counting is given the plugin's entry point before any instance exists, so the
  // frames below can be counted.
  host::countAllocationsIn(r.lib.entryPoint());

  // GL initialisation: the first instance, then later ones.
  std::vector<double> inits;
  // Only the instantiate call is timed; a frame and glFinish follow so each instance has done its
  // work before it is removed.
  for (int i = 0; i < (o.quick ? 3 : 6); ++i) {
    out.step(format("instantiate %d at %dx%d", i + 1, w, h));
    const auto t0 = Clock::now();
    void* inst = r.instantiate(w, h);
    inits.push_back(ms(Clock::now() - t0));
    // A refusal ends the check at once, so inits is never empty when read below.
    if (!inst) return result(kName, Verdict::Fail, "", "instantiate", "the plugin refused to instantiate");
    r.frame(inst);
    glFinish();
    r.deinstantiate(inst);
  }
  const double firstInit = inits[0];
  // With quick there are two later values, and the median rule picks the smaller: ceil(1.0)-1 = 0.
  const double laterInit = percentile(std::vector<double>(inits.begin() + 1, inits.end()), 0.5);

  const int frames = o.quick ? 8 : 60;
  void* inst = r.instantiate(w, h);
  if (!inst) return result(kName, Verdict::Fail, "", "instantiate", "the plugin refused to instantiate");
  out.step("frames at 1920x1080");
  // Warm-up frames are neither timed nor counted.
  for (int i = 0; i < 5; ++i) r.frame(inst);  // programs, targets, driver caches
  glFinish();
  std::vector<double> plugin, copy;
  uint64_t allocs = 0;
  int failed = 0;
  std::string failedCall;
  for (int i = 0; i < frames; ++i) {
    r.setTime(inst, double(i) / 60.0);
    r.hostState();
    // The counter is read before and after, and counting is switched on only around the frame
    // call, so host work is left out.
    const uint64_t a0 = host::pluginAllocationsOnCountingThread();
    const auto t0 = Clock::now();
    host::setCounting(true);
    const uint32_t answer = r.frame(inst);
    host::setCounting(false);
    // The timed span ends after glFinish, so GPU work counts and not only command submission.
    glFinish();
    // Figures only from frames that were drawn; a failed frame is a fault of its own.
    if (answer != ffgl::kSuccess) {
      if (failed++ == 0) failedCall = format("frame %d at %dx%d", i + 1, w, h);
      continue;
    }
    plugin.push_back(ms(Clock::now() - t0));
    allocs += host::pluginAllocationsOnCountingThread() - a0;
    const auto t1 = Clock::now();
    // The copy frame is timed the same way in the same run, as the baseline the ratio compares
    // against.
    r.copyFrame();
    glFinish();
    copy.push_back(ms(Clock::now() - t1));
  }
  r.deinstantiate(inst);
  if (plugin.empty())
    return result(kName, Verdict::Fail, "", failedCall, format("every one of the %d frames failed", frames));
  const double median = percentile(plugin, 0.5), p99 = percentile(plugin, 0.99), copyMedian = percentile(copy, 0.5);
  const bool counted = host::allocationCountingAvailable();
  // Divided by drawn frames only, matching the frames whose allocations were added.
  const double perFrame = double(allocs) / double(plugin.size());
  // The ratio is 0 when the copy median is 0, so no division by zero.
  std::string figure = format("GL init %.1f ms first, %.1f ms later; frame at 1920x1080 median %.2f ms, p99 %.2f ms "
                              "(%.1fx the copy frame's %.2f ms); ",
                              firstInit, laterInit, median, p99, copyMedian > 0 ? median / copyMedian : 0.0,
                              copyMedian);
  figure += counted ? format("%.2f allocations per frame", perFrame) : "allocations not counted in this build";
  // Any failed frame fails the check; the figure still reports the frames that were drawn.
  if (failed)
    return result(kName, Verdict::Fail, figure + format(" (over the %zu frames drawn)", plugin.size()), failedCall,
                  format("%d of %d frames failed", failed, frames));
  std::string detail;
  // Even a fraction above zero warns, since any allocation on the render thread counts.
  if (counted && perFrame > 0)
    detail += format("the frame call allocates on the heap (%.2f allocations per frame on the render thread)\n",
                     perFrame);
  if (laterInit > 100.0)
    detail += format("GL initialisation of a later instance takes %.0f ms: a host stalls its output meanwhile\n",
                     laterInit);
  if (!detail.empty()) return result(kName, Verdict::Warn, figure, "", detail);
  return result(kName, Verdict::Pass, figure);
}

CheckResult checkOutput(const CheckOptions& o, ChildChannel& out) {
  const char* kName = "output";
  const int w = o.width, h = o.height;
  Rig r;
  CheckResult refused;
  if (!startRig(r, kName, o, out, refused)) return refused;
  std::string err, warn, figure, call, failure;

  struct Input {
    std::string name;
    fx::Image picture;
  };
  // A source receives no picture: it is run once, on nothing.
  const bool source = r.frameInputs() == 0;
  std::vector<Input> inputs = {{source ? "the source" : "the test card", host::makeTestCard(w, h)}};
  if (source) {
    figure += "a source: no input; ";
  } else if (!o.picture.empty()) {
    fx::Image photo;
    // The photograph is optional; a load error only appears in the figure, not as a fault.
    if (fx::loadImage(o.picture, photo, err)) inputs.push_back({"the photograph " + o.picture, photo});
    else figure += "no photograph (" + err + "); ";
  } else {
    figure += "no photograph found; ";
  }
  for (const Input& in : inputs) {
    r.setCanvas(w, h);
    r.setInput(in.picture);
    out.step(source ? "default settings" : "default settings on " + in.name);
    void* inst = r.instantiate(w, h);
    if (!inst) return result(kName, Verdict::Fail, "", "instantiate", "the plugin refused to instantiate");
    // Frames at a live host's pace until something shows, so that a plugin
    // whose analysis runs beside the frames has its first results.
    bool black = true, transparent = true;
    int shown = 0;
    // At most 150 frames at 30 frames per second of host time, stopping once the output is neither
    // all black nor all transparent.
    for (int i = 0; i < 150 && (black || transparent); ++i) {
      r.setTime(inst, double(i) / 30.0);
      r.frame(inst);
      const std::vector<float> px = r.readView();
      // Reset each frame, so the judgment is on the latest frame alone.
      black = transparent = true;
      for (size_t k = 0; k + 3 < px.size(); k += 4) {
        // A pixel counts as black when every colour channel is below 1/255; alpha is judged
        // separately.
        black = black && px[k] < 1.0f / 255 && px[k + 1] < 1.0f / 255 && px[k + 2] < 1.0f / 255;
        transparent = transparent && px[k + 3] < 1.0f / 255;
      }
      shown = i + 1;
      // The 33 ms pause happens only while the output is still blank, so a plugin that shows at
      // once is not slowed.
      if (black || transparent) std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    // A blank output is a warning, not a failure; when both hold, the message says transparent.
    if (black || transparent)
      warn += format("at default settings the output %s%s stays all %s over %d frames\n", source ? "" : "of ",
                     source ? "" : in.name.c_str(), transparent ? "transparent" : "black", shown);
    r.deinstantiate(inst);
  }

  // Mix at 0: the input passes through.
  const int mix = mixIndex(r);
  if (mix < 0) {
    figure += "no \"Mix\" parameter";
  } else {
    const fx::Image card = host::makeTestCard(w, h);
    r.setCanvas(w, h);
    r.setInput(card);
    out.step("frames with Mix at 0");
    void* inst = r.instantiate(w, h);
    if (!inst) return result(kName, Verdict::Fail, "", "instantiate", "the plugin refused to instantiate");
    r.setParam(inst, uint32_t(mix), 0.0f);
    // Mix is set before the frames; the output is read after the second frame.
    for (int i = 0; i < 2; ++i) r.frame(inst);
    const std::vector<float> px = r.readView();
    const std::vector<float>& want = r.inputPixels();
    double worst = 0;
    size_t at = 0;
    // Only the shorter of the two buffers is compared.
    for (size_t k = 0; k < px.size() && k < want.size(); ++k) {
      const double d = std::fabs(double(px[k]) - double(want[k]));
      // Written as !(d <= worst) so that a NaN difference becomes the worst, and the test below
      // then fails.
      if (!(d <= worst)) worst = d, at = k;
    }
    r.deinstantiate(inst);
    figure += format("Mix 0 output differs from its input by at most %.1f/255", worst * 255.0);
    // Up to 1.5/255 is allowed for rounding on the way through.
    if (!(worst <= 1.5 / 255.0)) {
      call = "frame with Mix at 0";
      // at indexes floats: at/4 is the pixel, its remainder by w the column, its quotient by w the
      // row, at%4 the channel; at = 4*(2*w+5)+1 is pixel (5, 2), channel 1.
      failure = format("with \"Mix\" at 0 the output is not the input: %.1f/255 apart at pixel (%zu, %zu), channel %zu",
                       worst * 255.0, at / 4 % size_t(w), at / 4 / size_t(w), at % 4);
    }
  }
  // A failure also carries any blank-output warnings.
  if (!failure.empty()) return result(kName, Verdict::Fail, figure, call, failure + "\n" + warn);
  if (!warn.empty()) return result(kName, Verdict::Warn, figure, "", warn);
  return result(kName, Verdict::Pass, figure);
}

}  // namespace fxcheck
