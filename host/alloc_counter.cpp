// malloc, calloc and realloc interposed by the executable (bench_plugin,
// fxhost): a plugin library loaded with dlopen resolves them here.
#include "host/alloc_counter.h"
#include "host/module_range.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<uint64_t> inPlugin{0}, inPluginHere{0}, total{0};
uintptr_t lo = 0, hi = 0;
thread_local bool countingThread = false;  // this thread switched counting on

void note(const void* caller) {
  if (!counting.load(std::memory_order_relaxed)) return;
  total.fetch_add(1, std::memory_order_relaxed);
  auto a = reinterpret_cast<uintptr_t>(caller);
  if (a >= lo && a < hi) {
    inPlugin.fetch_add(1, std::memory_order_relaxed);
    if (countingThread) inPluginHere.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) void* malloc(size_t n) {
  note(__builtin_return_address(0));
  return __libc_malloc(n);
}
__attribute__((visibility("default"))) void* calloc(size_t n, size_t s) {
  note(__builtin_return_address(0));
  return __libc_calloc(n, s);
}
__attribute__((visibility("default"))) void* realloc(void* p, size_t n) {
  note(__builtin_return_address(0));
  return __libc_realloc(p, n);
}
}

namespace host {

bool allocationCountingAvailable() { return true; }

void countAllocationsIn(const void* addressInModule) {
  uintptr_t l = 0, h = 0;
  if (!moduleAddressRange(addressInModule, l, h)) return;
  lo = l;
  hi = h;
}

void setCounting(bool on) {
  countingThread = on;
  counting.store(on);
}
uint64_t pluginAllocations() { return inPlugin.load(); }
uint64_t pluginAllocationsOnCountingThread() { return inPluginHere.load(); }
uint64_t allAllocations() { return total.load(); }

}  // namespace host
