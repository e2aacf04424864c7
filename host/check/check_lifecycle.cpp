// life-cycle: instance cycles (instantiate, three frames, de-instantiate)
// must give back their GL objects, threads and memory, and the library must
// unload and load again.
#include <algorithm>
#include <chrono>

#include "host/check/checks.h"
#include "host/check/rig.h"
#include "host/gl_checks.h"
#include "host/process_watch.h"
#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace fxcheck {

namespace {

// AddressSanitizer keeps freed blocks in quarantine and ThreadSanitizer has an
// allocator of its own: under either, resident memory grows with every cycle
// whatever the plugin does, so the slope is shown but not judged.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedHeap = true;
#else
constexpr bool kSanitizedHeap = false;
#endif
#else
constexpr bool kSanitizedHeap = false;
#endif

struct Sample {
  double x, heap, rss;
};

// Threads that count as the plugin's: any but those a GL driver may start.
bool pluginThread(const host::ThreadEntry& t) { return !host::isDriverThread(t.name); }

}  // namespace

CheckResult checkLifeCycle(const CheckOptions& o, ChildChannel& out) {
  const char* kName = "life-cycle";
  const int w = o.width, h = o.height;
  Rig r;
  CheckResult refused;
  if (!startRig(r, kName, o, out, refused, w, h)) return refused;
  const host::ThreadSnapshot threadsAtStart;
  const bool threadsKnown = threadsAtStart.known();
  glFinish();
  const GLObjectCounts objectsAtStart = countLiveGLObjects();

  const int64_t minCycles = o.quick ? 50 : 500;
  const auto started = std::chrono::steady_clock::now();
  auto more = [&](int64_t done) {
    if (done < minCycles) return true;
    if (o.minutes <= 0) return false;
    return std::chrono::steady_clock::now() - started < std::chrono::duration<double>(o.minutes * 60.0);
  };
  std::string call, detail;
  int failures = 0;
  auto fail = [&](const std::string& where, const std::string& what) {
    if (failures++ == 0) call = where;
    if (failures <= 6) detail += what + "\n";
  };
  std::vector<Sample> samples;
  const int64_t every = std::max<int64_t>(1, minCycles / 25);
  int64_t cycles = 0;
  for (; more(cycles); ++cycles) {
    const std::string what = format("cycle %lld", static_cast<long long>(cycles + 1));
    out.step(what + ": instantiate");
    void* inst = r.instantiate(w, h);
    if (!inst) {
      fail(what, what + ": the plugin refused to instantiate");
      break;
    }
    for (int f = 0; f < 3; ++f) {
      r.setTime(inst, double(cycles) + f / 60.0);
      if (r.frame(inst) != ffgl::kSuccess) fail(what, format("%s: frame %d failed", what.c_str(), f + 1));
    }
    out.step(what + ": de-instantiate");
    r.deinstantiate(inst);
    if ((cycles + 1) % every == 0) {
      glFinish();
      samples.push_back(Sample{double(cycles + 1), host::heapKB(), host::residentKB()});
    }
  }
  glFinish();
  const GLObjectCounts objectsAfter = countLiveGLObjects();
  if (!(objectsAfter == objectsAtStart))
    fail("de-instantiate", format("live GL objects after %lld cycles: %s; at the start: %s",
                                  static_cast<long long>(cycles), describe(objectsAfter).c_str(),
                                  describe(objectsAtStart).c_str()));
  out.step("threads after the cycles");
  const std::vector<host::ThreadEntry> left = threadsAtStart.leftAfterExit(pluginThread);
  if (!left.empty())
    fail("de-instantiate", format("%zu threads started since the first cycle still run: %s", left.size(),
                                  host::describeThreads(left).c_str()));

  // Memory: the slope over the second half of the samples, once caches have filled.
  std::vector<Sample> tail(samples.begin() + long(samples.size() / 2), samples.end());
  std::string memory = "heap and RSS not measured";
  if (tail.size() >= 3 && tail.front().rss >= 0) {
    const double heap = tail.front().heap >= 0 ? host::slope(tail, &Sample::x, &Sample::heap) * 1000.0 : 0;
    const double rss = host::slope(tail, &Sample::x, &Sample::rss) * 1000.0;
    memory = tail.front().heap >= 0 ? format("heap %+.0f KB, RSS %+.0f KB per 1000 cycles", heap, rss)
                                    : format("RSS %+.0f KB per 1000 cycles", rss);
    // A few hundred cycles are needed before a slope means anything.
    if (cycles < 200) memory += " (too few cycles to judge)";
    else if (kSanitizedHeap) memory += " (not judged: the sanitizer's allocator holds freed memory back)";
    else if (heap > 2048.0 || rss > 8192.0) fail("instance cycles", "memory grows with the cycles: " + memory);
  }

  // The library unloads and loads again (not while threads of it still run).
  std::string reload;
  if (left.empty()) {
    out.step("unload the library");
    r.lib.close();
    bool stillMapped = false;
#ifndef _WIN32
    if (void* handle = dlopen(o.plugin.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      stillMapped = true;
      dlclose(handle);
    }
#endif
    out.step("load the library again");
    std::string err;
    if (!r.loadLibrary(o.plugin, err)) {
      fail("load again", "the library does not load again: " + err);
    } else {
      void* inst = r.instantiate(w, h);
      if (!inst) fail("instantiate after loading again", "the plugin refused to instantiate after loading again");
      else {
        if (r.frame(inst) != ffgl::kSuccess) fail("frame after loading again", "a frame failed after loading again");
        r.deinstantiate(inst);
      }
      reload = stillMapped ? "stays mapped after unloading (pinned), loads again" : "unloads and loads again";
    }
  } else {
    reload = "not unloaded: its threads still run";
  }

  const std::string figure = format("%lld cycles; GL objects %s; threads %s; %s; %s",
                                    static_cast<long long>(cycles),
                                    objectsAfter == objectsAtStart ? "back to the start" : "LEFT",
                                    !threadsKnown ? "not listed" : left.empty() ? "back to the start" : "LEFT RUNNING",
                                    memory.c_str(), reload.c_str());
  if (failures == 0) return result(kName, Verdict::Pass, figure);
  if (failures > 6) detail += format("... and %d more\n", failures - 6);
  return result(kName, Verdict::Fail, figure, call, detail);
}

}  // namespace fxcheck
