// gl-hygiene: the host's GL state is the same after every plugin call as
// before it. no-gl-outside: the calls that are not GL calls (the library's
// queries and initialisation, parameter set and get, display texts, time and
// beat) work with no context current and touch no context that happens to be
// current.
#include <cmath>
#include <functional>

#include "host/check/checks.h"
#include "host/check/rig.h"
#include "host/core/plugin_call.h"
#include "host/gl_checks.h"
#include "host/test_card.h"

namespace fxcheck {

namespace {

// Counts compared calls and failures but keeps only the first failure's call and detail for the
// report.
struct Watch {
  int calls = 0, failures = 0;
  std::string call, detail;
  void fail(const std::string& where, const std::string& what) {
    // The post-increment makes only the first failure set call and detail.
    if (failures++ == 0) {
      call = where;
      detail = what;
    }
  }
};

// Values a host sets a parameter to: its limits and its default, or for an
// option list every element.
std::vector<float> valuesFor(const host::ParamInfo& p) {
  // An option list contributes each element plus the default; any other parameter gets 0, 1, 0.5
  // and the default, which may repeat a value.
  if (!p.elementValues.empty()) {
    std::vector<float> v = p.elementValues;
    v.push_back(p.defaultValue);
    return v;
  }
  return {0.0f, 1.0f, 0.5f, p.defaultValue};
}

// Mix is found by exact name in three spellings; -1 skips the Mix round.
int mixIndex(const Rig& r) {
  for (const host::ParamInfo& p : r.params)
    if (p.name == "Mix" || p.name == "mix" || p.name == "MIX") return int(p.index);
  return -1;
}

}  // namespace

CheckResult checkGLHygiene(const CheckOptions& o, ChildChannel& out) {
  const char* kName = "gl-hygiene";
  const int w = o.width, h = o.height;
  Rig r;
  CheckResult refused;
  // When the rig cannot start, refused already holds the verdict to return.
  if (!startRig(r, kName, o, out, refused, w, h)) return refused;
  Watch watch;
  // One call between two readings of the whole state.
  auto around = [&](const std::string& what, const std::function<void()>& call) {
    out.step(what);
    // The host state is set before every call, so each call starts from the same known state.
    r.hostState();
    // Pending errors are cleared so only errors raised by this call are reported.
    takeGLErrors();
    const GLStateSnapshot before = captureGLState();
    call();
    const std::string errors = takeGLErrors();
    const GLStateSnapshot after = captureGLState();
    ++watch.calls;
    // GL errors and state differences are joined, so either one marks the call as failed.
    const std::string diff = errors + diffGLState(before, after);
    if (!diff.empty()) watch.fail(what, diff);
  };

  void* inst = nullptr;
  around("instantiate", [&] {
    std::string e;
    inst = r.lib.instantiate(uint32_t(w), uint32_t(h), e);
  });
  // Without an instance nothing else can run; any difference recorded for the instantiate call is
  // not reported.
  if (!inst) return result(kName, Verdict::Fail, "", "instantiate", "the plugin refused to instantiate");
  double t = 0;
  // Three frames, with time advancing 1/60 s per frame and beat phase 0, 0.25, 0.5 at 120 bpm.
  for (int i = 0; i < 3; ++i) {
    double ms = host::hostTimeMilliseconds(t);
    around(format("set time %g ms", ms), [&] { r.lib.callP(ffgl::kSetTime, &ms, inst); });
    ffgl::BeatInfo beat{120.0f, float(i) / 4.0f};
    around("beat info", [&] { r.lib.callP(ffgl::kSetBeatInfo, &beat, inst); });
    around(format("frame %d", i + 1), [&] { r.frame(inst); });
    t += 1.0 / 60.0;
  }
  for (const host::ParamInfo& p : r.params) {
    // Text and file parameters take no float value and are left out.
    if (p.type == ffgl::kTypeText || p.type == ffgl::kTypeFile) continue;
    for (float v : valuesFor(p)) {
      const std::string what = format("set parameter %u \"%s\" to %g", p.index, p.name.c_str(), double(v));
      around(what, [&] { r.lib.setFloat(inst, p.index, v); });
      // A frame follows each set because a plugin may only act on a new value when it draws.
      around(format("frame after %s", what.c_str()), [&] { r.frame(inst); });
    }
    around(format("get parameter %u", p.index), [&] { r.lib.getFloat(inst, p.index); });
    around(format("display text of parameter %u", p.index), [&] { r.lib.displayText(inst, p.index); });
  }
  if (const int mix = mixIndex(r); mix >= 0) {
    around("set Mix to 0", [&] { r.lib.setFloat(inst, uint32_t(mix), 0.0f); });
    around("frame with Mix at 0", [&] { r.frame(inst); });
    around("set Mix to 1", [&] { r.lib.setFloat(inst, uint32_t(mix), 1.0f); });
    around("frame with Mix back at 1", [&] { r.frame(inst); });
  }
  // The size is odd and not an exact half: 640x360 gives 323x181.
  const int w2 = std::max(1, w / 2 + 3), h2 = std::max(1, h / 2 + 1);
  r.setView(w2, h2);
  ffgl::Viewport vp{0, 0, uint32_t(w2), uint32_t(h2)};
  around(format("resize to %dx%d", w2, h2), [&] { r.lib.callP(ffgl::kResize, &vp, inst); });
  around(format("frame at %dx%d", w2, h2), [&] { r.frame(inst); });
  // An input smaller than the output, such as 213x120 for 640x360, checks frames whose input and
  // output sizes differ.
  r.setInputSize(std::max(1, w / 3), std::max(1, h / 3));
  around(format("frame of a %dx%d input", r.inputWidth(), r.inputHeight()), [&] { r.frame(inst); });
  // Input and view go back first, so the final resize and frame run at the starting size.
  r.setInputSize(w, h);
  r.setView(w, h);
  vp = ffgl::Viewport{0, 0, uint32_t(w), uint32_t(h)};
  around(format("resize back to %dx%d", w, h), [&] { r.lib.callP(ffgl::kResize, &vp, inst); });
  around("frame after resizing back", [&] { r.frame(inst); });
  around("de-instantiate", [&] { r.lib.deinstantiate(inst); });

  const std::string figure = format("%d calls compared", watch.calls);
  if (watch.failures == 0) return result(kName, Verdict::Pass, figure);
  return result(kName, Verdict::Fail, figure + format(", %d changed the state", watch.failures), watch.call,
                watch.detail);
}

CheckResult checkNoGLOutside(const CheckOptions& o, ChildChannel& out) {
  const char* kName = "no-gl-outside";
  Rig r;
  std::string err;
  out.step("create the host's context");
  // With no GL context this check cannot run and is skipped rather than failed.
  if (!r.startGL(err)) return result(kName, Verdict::Skipped, "", "", err);
  // A second context stands in for "whatever the host has current" while it
  // makes calls that are no GL calls; it must come out untouched.
  out.step("create a second context");
  auto* trap = new host::HeadlessGL;  // kept to the end of the process
  if (!trap->create(err)) return result(kName, Verdict::Skipped, "", "", "no second GL context: " + err);
  Watch watch;
  // This snapshot and these object counts, taken after the second context is created, are the
  // first baseline checkTrap compares against.
  GLStateSnapshot trapState = captureGLState();
  GLObjectCounts trapObjects = countLiveGLObjects();
  auto checkTrap = [&](const std::string& what) {
    ++watch.calls;
    const std::string errors = takeGLErrors();
    const GLStateSnapshot now = captureGLState();
    const GLObjectCounts objects = countLiveGLObjects();
    std::string diff = errors + diffGLState(trapState, now);
    // Objects are counted as well, because creating a texture or buffer can leave every binding
    // unchanged.
    if (!(objects == trapObjects))
      diff += "GL objects: " + describe(trapObjects) + " -> " + describe(objects) + "\n";
    if (!diff.empty()) watch.fail(what + " (another context current)", "made GL calls:\n" + diff);
    // The baseline moves on after each check, so a change is reported once rather than again for
    // every later call.
    trapState = now;
    trapObjects = objects;
  };

  out.step("load, initialise and query the library with another context current");
  // Loading, initialisation and queries run while only the second context is current, so any GL
  // use in them shows up at the next checkTrap.
  if (!r.loadLibrary(o.plugin, err)) return result(kName, Verdict::Fail, "", "load", err);
  r.lib.extendedInfo();
  r.lib.callU(ffgl::kGetPluginCaps, ffgl::kCapMinInputs);
  r.lib.callU(ffgl::kGetPluginCaps, ffgl::kCapMaxInputs);
  checkTrap("load, initialise, information and parameter queries");

  out.step("instantiate on the host's context");
  // Instantiation and the first frame are GL calls and belong on the host's context.
  r.gl().makeCurrent();
  r.setCanvas(o.width, o.height);
  r.setInput(host::makeTestCard(o.width, o.height));
  void* inst = r.instantiate(o.width, o.height);
  if (!inst) return result(kName, Verdict::Fail, "", "instantiate", "the plugin refused to instantiate");
  r.frame(inst);
  r.hostState();
  takeGLErrors();
  // The host context's state after the host state is set; it must still match when the host
  // context comes back.
  const GLStateSnapshot hostBefore = captureGLState();

  // The calls of one round, each checked for its answer.
  int noContextRefusals = 0;
  // With noContext, calls that fail are reported; otherwise after is checkTrap and compares the
  // second context after each call.
  auto round = [&](bool noContext, const std::function<void(const std::string&)>& after) {
    auto answer = [&](const std::string& what, bool ok) {
      if (ok || !noContext) return;
      // Only the first refusal reaches watch.fail, although the count keeps rising.
      if (noContextRefusals++ == 0) watch.fail(what + " (no context current)", "the call failed with no GL context current");
    };
    for (const host::ParamInfo& p : r.params) {
      if (p.type == ffgl::kTypeText || p.type == ffgl::kTypeFile) continue;
      // A list's last element or 0.37, a value that is not an end of the range.
      const float v = p.elementValues.empty() ? 0.37f : p.elementValues.back();
      std::string what = format("set parameter %u \"%s\" to %g", p.index, p.name.c_str(), double(v));
      out.step(what);
      answer(what, r.lib.setFloat(inst, p.index, v) == ffgl::kSuccess);
      after(what);
      what = format("get parameter %u \"%s\"", p.index, p.name.c_str());
      answer(what, std::isfinite(r.lib.getFloat(inst, p.index)));
      after(what);
      what = format("display text of parameter %u \"%s\"", p.index, p.name.c_str());
      answer(what, r.lib.call(ffgl::kGetParameterDisplay, ffgl::mixedUInt(p.index), inst).PointerValue != nullptr);
      after(what);
      // Restoring the default makes the second round start from the same values as the first.
      r.lib.setFloat(inst, p.index, p.defaultValue);
      after(format("set parameter %u back to its default", p.index));
    }
    double ms = host::hostTimeMilliseconds(2.5);  // no host state here: GL belongs to the other context
    answer("set time", r.lib.callP(ffgl::kSetTime, &ms, inst) == ffgl::kSuccess);
    after("set time");
    ffgl::BeatInfo beat{128.0f, 0.25f};
    // Beat and host info results are not checked; only their effect on a current context is.
    r.lib.callP(ffgl::kSetBeatInfo, &beat, inst);
    after("beat info");
    ffgl::HostInfo hi{"fxhost check", "1.0"};
    r.lib.callP(ffgl::kSetHostInfo, &hi, inst);
    after("host info");
    r.lib.call(ffgl::kGetInfo, ffgl::mixedUInt(0));
    r.lib.queryParameters();
    after("information and parameter queries");
  };

  // Round one runs with no context current at all.
  host::HeadlessGL::releaseCurrent();
  round(true, [](const std::string&) {});
  // The second context's baseline is taken again, so round two is compared from its state at that
  // point.
  trap->makeCurrent();
  takeGLErrors();
  trapState = captureGLState();
  trapObjects = countLiveGLObjects();
  round(false, checkTrap);

  out.step("back on the host's context");
  // The host's context must come back exactly as it was before the rounds.
  r.gl().makeCurrent();
  const std::string errors = takeGLErrors();
  const std::string diff = errors + diffGLState(hostBefore, captureGLState());
  if (!diff.empty()) watch.fail("the calls without the host's context", "the host's context changed meanwhile:\n" + diff);
  out.step("frame after the calls");
  // The instance must still draw after the calls made without its context.
  if (r.frame(inst) != ffgl::kSuccess) watch.fail("frame after the calls", "the frame failed");
  r.deinstantiate(inst);

  const std::string figure = format("%d calls watched", watch.calls);
  if (watch.failures == 0) return result(kName, Verdict::Pass, figure);
  return result(kName, Verdict::Fail, figure + format(", %d failed", watch.failures), watch.call, watch.detail);
}

}  // namespace fxcheck
