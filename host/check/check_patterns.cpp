// host-patterns: what hosts do that a plugin's own tests rarely do. Several
// instances at once, instances on two contexts, outputs of another size than
// the input, padded inputs, an input and output size that change every frame,
// frames of 1x1 and of the largest size, host time jumping back and standing
// still, and parameters at their limits, at random and not finite.
#include <cfloat>
#include <cmath>
#include <limits>

#include "host/check/checks.h"
#include "host/process_watch.h"
#include "host/check/rig.h"
#include "host/gl_checks.h"
#include "host/test_card.h"

namespace fxcheck {

namespace {

struct Patterns {
  Patterns(Rig& rig, ChildChannel& channel) : r(rig), out(channel) {}
  Rig& r;
  ChildChannel& out;
  int failures = 0, warnings = 0, patterns = 0;
  std::string call, detail, figures, advice;
  // Set while the host sends what hosts never send (values out of range, not
  // finite): what goes wrong then is advice, not a fault of the contract.
  bool beyondContract = false;

  void fail(const std::string& where, const std::string& what) {
    if (beyondContract) {
      if (warnings++ < 8) advice += what + "\n";
      return;
    }
    if (failures++ == 0) call = where;
    if (failures <= 8) detail += what + "\n";
  }

  // A frame that must be drawn, with a finite output and no GL error.
  bool frame(void* inst, const std::string& what, bool mayRefuse = false) {
    out.step(what);
    const uint32_t rc = r.frame(inst);
    const std::string errors = takeGLErrors();
    if (!errors.empty()) {
      fail(what, what + ": " + errors.substr(0, errors.size() - 1));
      return false;
    }
    if (rc != ffgl::kSuccess) {
      if (!mayRefuse) fail(what, what + ": the frame failed");
      return false;
    }
    const std::vector<float> px = r.readView();
    if (size_t bad = nonFinite(px)) {
      fail(what, format("%s: %zu output values not finite", what.c_str(), bad));
      return false;
    }
    return true;
  }

  void* instantiate(int w, int h, const std::string& what) {
    out.step(what);
    void* inst = r.instantiate(w, h);
    if (!inst) fail(what, what + ": the plugin refused to instantiate");
    return inst;
  }
};

uint32_t lcg(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

size_t magentaPixels(const std::vector<float>& px) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < px.size(); i += 4)
    n += px[i] > 0.9f && px[i + 1] < 0.1f && px[i + 2] > 0.9f && px[i + 3] > 0.9f ? 1 : 0;
  return n;
}

}  // namespace

CheckResult checkHostPatterns(const CheckOptions& o, ChildChannel& out) {
  const char* kName = "host-patterns";
  const int w = o.width, h = o.height;
  Rig r;
  CheckResult refused;
  if (!startRig(r, kName, o, out, refused, w, h)) return refused;
  Patterns P{r, out};
  const fx::Image card = host::makeTestCard(w, h);

  // Several instances at once on one context.
  for (int n : {2, 8}) {
    ++P.patterns;
    std::vector<void*> insts;
    for (int i = 0; i < n; ++i)
      if (void* inst = P.instantiate(w, h, format("instantiate instance %d of %d at once", i + 1, n)))
        insts.push_back(inst);
    for (size_t i = 0; i < insts.size(); ++i) P.frame(insts[i], format("frame of instance %zu of %d", i + 1, n));
    for (size_t i = 0; i < insts.size(); ++i) P.frame(insts[i], format("second frame of instance %zu of %d", i + 1, n));
    for (void* inst : insts) r.deinstantiate(inst);
  }

  // Instances on two contexts, made one after the other, used in turn.
  {
    ++P.patterns;
    void* a = P.instantiate(w, h, "instantiate on the first context");
    if (a) P.frame(a, "frame on the first context");
    out.step("create a second context");
    std::string err;
    if (!r.addContext(err)) {
      P.figures += "second context: " + err + "; ";
    } else {
      void* b = P.instantiate(w, h, "instantiate on the second context");
      if (b) P.frame(b, "frame on the second context");
      r.useContext(0);
      if (a) P.frame(a, "frame on the first context after the second");
      r.useContext(1);
      if (b) P.frame(b, "second frame on the second context");
      if (b) r.deinstantiate(b);
      r.useContext(0);
    }
    if (a) r.deinstantiate(a);
  }

  // An output of another size than the input, and a padded input whose
  // padding (magenta) must not show more than without padding.
  {
    ++P.patterns;
    const int vw = w * 3 / 4 + 5, vh = h / 2 + 7;
    r.setCanvas(vw, vh);
    if (void* inst = P.instantiate(vw, vh, format("instantiate at %dx%d for a %dx%d input", vw, vh, w, h))) {
      P.frame(inst, format("frame of %dx%d from a %dx%d input", vw, vh, w, h));
      r.deinstantiate(inst);
    }
    ++P.patterns;
    r.setCanvas(w, h);
    size_t plain = 0, padded = 0;
    if (void* inst = P.instantiate(w, h, "instantiate for the unpadded input")) {
      for (int i = 0; i < 3; ++i) P.frame(inst, "frame of the unpadded input");
      plain = magentaPixels(r.readView());
      r.deinstantiate(inst);
    }
    int tw = 1, th = 1;
    while (tw < w + 1) tw <<= 1;
    while (th < h + 1) th <<= 1;
    r.setInput(card, tw, th);
    if (void* inst = P.instantiate(w, h, format("instantiate for a %dx%d input padded to %dx%d", w, h, tw, th))) {
      for (int i = 0; i < 3; ++i) P.frame(inst, format("frame of a %dx%d input padded to %dx%d", w, h, tw, th));
      padded = magentaPixels(r.readView());
      r.deinstantiate(inst);
      if (padded > plain + size_t(w) * size_t(h) / 200)
        P.fail("frame of a padded input", format("padded input: %zu output pixels show the padding (magenta), %zu "
                                                 "without padding: the plugin samples beyond the picture",
                                                 padded, plain));
    }
  }

  // The input and output size changing every frame: GL objects and memory
  // must not grow with it. A run at one size first gives what frames alone do.
  {
    ++P.patterns;
    const int frames = o.quick ? 100 : 300;
    const int maxW = std::max(w, 320), maxH = std::max(h, 240);
    fx::Image big = host::makeTestCard(maxW, maxH);
    r.setInput(big);
    r.setCanvas(maxW, maxH);
    r.setView(w, h);
    r.setInputSize(w, h);
    if (void* inst = P.instantiate(w, h, "instantiate for the size changes")) {
      P.frame(inst, "first frame before the size changes");
      auto sizeAt = [&](int i, int& fw, int& fh) {
        fw = 8 + (i * 37) % (maxW - 8);
        fh = 8 + (i * 53) % (maxH - 8);
      };
      // Once through the sizes, so that caches keyed by size have filled.
      for (int i = 0; i < 8; ++i) {
        int fw, fh, iw, ih;
        sizeAt(i, fw, fh);
        sizeAt(i + 500, iw, ih);
        r.resize(inst, fw, fh);
        r.setInputSize(iw, ih);
        P.frame(inst, format("frame %d at %dx%d", i + 1, fw, fh));
      }
      r.resize(inst, w, h);
      r.setInputSize(w, h);
      glFinish();
      const GLObjectCounts o0 = countLiveGLObjects();
      const double heap0 = host::heapKB();
      for (int i = 0; i < frames; ++i)
        if (!P.frame(inst, format("frame %d of %d at one size", i + 1, frames))) break;
      glFinish();
      const GLObjectCounts o1 = countLiveGLObjects();
      const double heap1 = host::heapKB();
      for (int i = 0; i < frames; ++i) {
        int fw, fh;
        sizeAt(i + 8, fw, fh);
        int iw, ih;
        sizeAt(i + 1000, iw, ih);
        if (r.resize(inst, fw, fh) != ffgl::kSuccess) {
          P.fail("resize", format("resize to %dx%d failed", fw, fh));
          break;
        }
        r.setInputSize(iw, ih);
        if (!P.frame(inst, format("frame %d of %d at %dx%d from a %dx%d input", i + 1, frames, fw, fh, iw, ih))) break;
      }
      glFinish();
      const GLObjectCounts o2 = countLiveGLObjects();
      const double heap2 = host::heapKB();
      const int steady = o1.total() - o0.total(), changing = o2.total() - o1.total();
      P.figures += format("GL objects %+d over %d size changes (%+d at one size)", changing, frames, steady);
      if (heap0 >= 0) P.figures += format(", heap %+.0f KB (%+.0f KB)", heap2 - heap1, heap1 - heap0);
      P.figures += "; ";
      if (changing > steady + 8)
        P.fail("frames of changing size",
               format("GL objects grew by %d over %d frames of changing size (%d over as many at one size): %s -> %s",
                      changing, frames, steady, describe(o1).c_str(), describe(o2).c_str()));
      r.resize(inst, w, h);
      r.deinstantiate(inst);
    }
    r.setInput(card);
    r.setCanvas(w, h);
  }

  // Frames of 1x1 and of the largest side the context takes: refused or
  // drawn, the call returns.
  {
    ++P.patterns;
    const fx::Image one = host::makeTestCard(1, 1);
    const int big = r.maxSide;
    struct Size {
      int w, h;
    } const sizes[] = {{1, 1}, {big, 1}, {1, big}};
    for (const Size& s : sizes) {
      r.setInput(s.w == 1 && s.h == 1 ? one : card);
      r.setCanvas(s.w, s.h);
      if (void* inst = r.instantiate(s.w, s.h)) {
        for (int i = 0; i < 2; ++i) P.frame(inst, format("frame of %dx%d", s.w, s.h), true);
        r.deinstantiate(inst);
      }
      takeGLErrors();
    }
    r.setInput(card);
    r.setCanvas(w, h);
  }

  // Host time standing still and jumping back.
  {
    ++P.patterns;
    if (void* inst = P.instantiate(w, h, "instantiate for the time jumps")) {
      const double times[] = {10.0, 10.0, 10.0, 3.0, 0.0, 0.0, 1e-3, 86400.0, 5.0};
      for (double t : times) {
        r.setTime(inst, t);
        P.frame(inst, format("frame at host time %g", t));
      }
      r.deinstantiate(inst);
    }
  }

  // Parameters at their limits, beyond them, not finite, and at random.
  {
    ++P.patterns;
    if (void* inst = P.instantiate(w, h, "instantiate for the parameter values")) {
      const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
      const float values[] = {0.0f, 1.0f, -1.0f, 2.0f, nan, -nan, inf, -inf, FLT_MAX, -0.0f, 1e-40f};
      for (const host::ParamInfo& p : r.params) {
        if (p.type == ffgl::kTypeText || p.type == ffgl::kTypeFile) continue;
        for (float v : values) {
          const std::string what = format("parameter %u \"%s\" set to %g", p.index, p.name.c_str(), double(v));
          // Hosts send numbers in 0..1 (an integer's range) and an option's
          // own element values; anything else tests robustness only.
          bool sent = std::isfinite(v);
          if (p.type == ffgl::kTypeOption) {
            sent = false;
            for (float e : p.elementValues) sent = sent || e == v;
          } else if (p.type == ffgl::kTypeInteger && p.hasRange && p.rangeMin < p.rangeMax) {
            sent = sent && v >= p.rangeMin && v <= p.rangeMax;
          } else {
            sent = sent && v >= 0.0f && v <= 1.0f;
          }
          P.beyondContract = !sent;
          out.step(what);
          r.setParam(inst, p.index, v);
          const float got = r.lib.getFloat(inst, p.index);
          if (!std::isfinite(got)) P.fail(what, format("%s: reads back as %g (neither refused nor clamped)",
                                                       what.c_str(), double(got)));
          P.frame(inst, "frame with " + what);
          P.beyondContract = false;
        }
        r.setParam(inst, p.index, p.defaultValue);
      }
      uint32_t seed = 12345;
      for (int round = 0; round < 20; ++round) {
        for (const host::ParamInfo& p : r.params) {
          if (p.type == ffgl::kTypeText || p.type == ffgl::kTypeFile) continue;
          const float v = p.elementValues.empty() ? float(lcg(seed) % 10001) / 10000.0f
                                                  : p.elementValues[lcg(seed) % p.elementValues.size()];
          r.setParam(inst, p.index, v);
        }
        P.frame(inst, format("frame %d with parameters at random", round + 1));
      }
      r.deinstantiate(inst);
    }
  }

  std::string figure = format("%d patterns", P.patterns);
  if (!P.figures.empty()) figure += "; " + P.figures.substr(0, P.figures.size() - 2);
  if (P.warnings > 8) P.advice += format("... and %d more\n", P.warnings - 8);
  const std::string advice =
      P.advice.empty() ? "" : "advice (values hosts never send; robustness, not the FFGL contract):\n" + P.advice;
  if (P.failures == 0) return P.warnings ? result(kName, Verdict::Warn, figure, "", advice) : result(kName, Verdict::Pass, figure);
  if (P.failures > 8) P.detail += format("... and %d more\n", P.failures - 8);
  return result(kName, Verdict::Fail, figure, P.call, P.detail + advice);
}

}  // namespace fxcheck
