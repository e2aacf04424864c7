// malloc, calloc, realloc and operator new interposed by the executable
// (bench_plugin, fxhost): a plugin library loaded with dlopen resolves them here.
#include "host/alloc_counter.h"
#include "host/module_range.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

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

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FX_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FX_SANITIZED 1
#endif

#ifndef FX_SANITIZED  // a sanitizer's runtime has its own operator new
// operator new as well: a plugin that uses the shared C++ runtime (new,
// containers) reaches it through the runtime, whose own malloc call would
// name the runtime as the caller. Exported by the executable, these are what
// the plugin's calls resolve to, so the caller seen is the plugin's code. The
// runtime's operator delete frees them (malloc'd memory).
namespace {

void* counted(size_t n, const void* caller) {
  note(caller);
  return __libc_malloc(n ? n : 1);
}

void* countedAligned(size_t n, size_t align, const void* caller) {
  note(caller);
  void* p = nullptr;
  return posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, n ? n : 1) == 0 ? p : nullptr;
}

}  // namespace

__attribute__((visibility("default"))) void* operator new(size_t n) {
  if (void* p = counted(n, __builtin_return_address(0))) return p;
  throw std::bad_alloc();
}
__attribute__((visibility("default"))) void* operator new[](size_t n) {
  if (void* p = counted(n, __builtin_return_address(0))) return p;
  throw std::bad_alloc();
}
__attribute__((visibility("default"))) void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return counted(n, __builtin_return_address(0));
}
__attribute__((visibility("default"))) void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return counted(n, __builtin_return_address(0));
}
__attribute__((visibility("default"))) void* operator new(size_t n, std::align_val_t a) {
  if (void* p = countedAligned(n, size_t(a), __builtin_return_address(0))) return p;
  throw std::bad_alloc();
}
__attribute__((visibility("default"))) void* operator new[](size_t n, std::align_val_t a) {
  if (void* p = countedAligned(n, size_t(a), __builtin_return_address(0))) return p;
  throw std::bad_alloc();
}
#endif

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
