#include "host/virtual_clock.h"

#include <dlfcn.h>
#include <link.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace host {

namespace {

using ClockFn = int (*)(clockid_t, timespec*);

ClockFn realClock() {
  static const ClockFn fn = reinterpret_cast<ClockFn>(dlsym(RTLD_NEXT, "clock_gettime"));
  return fn;
}

// Code ranges whose calls may be answered with virtual time. Written only by
// the render thread before the scopes that use them; a few objects at most.
constexpr int kMaxRanges = 8;
struct Range {
  std::atomic<uintptr_t> begin{0}, end{0};
};
Range ranges[kMaxRanges];
std::atomic<int> rangeCount{0};

thread_local bool active = false;
thread_local int64_t virtualNs = 0;
int64_t baseNs = -1;  // render thread only

bool fromVirtualCaller(uintptr_t caller) {
  int n = rangeCount.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i)
    if (caller >= ranges[i].begin.load(std::memory_order_relaxed) && caller < ranges[i].end.load(std::memory_order_relaxed))
      return true;
  return false;
}

struct Search {
  uintptr_t address;
  uintptr_t begin = 0, end = 0;
};

// The executable segments of the object that holds `address`.
int findObject(dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<Search*>(data);
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    uintptr_t b = info->dlpi_addr + ph.p_vaddr, e = b + ph.p_memsz;
    if (b < lo) lo = b;
    if (e > hi) hi = e;
    if (s->address >= b && s->address < e) holds = true;
  }
  if (!holds) return 0;
  s->begin = lo;
  s->end = hi;
  return 1;
}

}  // namespace

void virtualClockAddCaller(const void* address) {
  Search s{reinterpret_cast<uintptr_t>(address)};
  if (!dl_iterate_phdr(&findObject, &s)) return;
  int n = rangeCount.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i)
    if (ranges[i].begin.load(std::memory_order_relaxed) == s.begin) return;
  if (n == kMaxRanges) return;
  ranges[n].begin.store(s.begin, std::memory_order_relaxed);
  ranges[n].end.store(s.end, std::memory_order_relaxed);
  rangeCount.store(n + 1, std::memory_order_release);
}

VirtualClockScope::VirtualClockScope(double seconds) {
  if (baseNs < 0) {
    timespec ts{};
    realClock()(CLOCK_MONOTONIC, &ts);
    baseNs = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  virtualNs = baseNs + int64_t(seconds * 1e9 + 0.5);
  active = true;
}

VirtualClockScope::~VirtualClockScope() { active = false; }

}  // namespace host

// Bound ahead of the C library's for every object in the process (exported
// from the executable); see virtual_clock.h.
extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t id, timespec* ts) noexcept {
  if (host::active && id == CLOCK_MONOTONIC &&
      host::fromVirtualCaller(reinterpret_cast<uintptr_t>(__builtin_return_address(0)))) {
    ts->tv_sec = time_t(host::virtualNs / 1000000000);
    ts->tv_nsec = long(host::virtualNs % 1000000000);
    return 0;
  }
  return host::realClock()(id, ts);
}
