/*
 * Replaces malloc, calloc, realloc, free and the aligned allocators, forwarding each one to the C
 * library's own entry points. Blocks requested from code inside the range set by trackPluginHeap
 * are recorded by address in a fixed hash table, and their sizes are summed into a live-byte
 * counter. free and realloc remove entries whoever calls them, so a plugin block released by other
 * code still leaves the count. Once three quarters of the slots are in use, new blocks go
 * unrecorded and the overflow flag is raised instead.
 */
#include "tests/support/plugin_heap.h"
#include "host/module_range.h"

#include <dlfcn.h>
#include <link.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

// Blocks from the plugin's code: an open-addressed table with linear probing
// in static storage (nothing here may allocate), under a spin lock.
constexpr size_t kSlots = size_t(1) << 18;
struct Slot {
  uintptr_t ptr;
  size_t size;
};
Slot g_slots[kSlots];
std::atomic<size_t> g_used{0};
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
// Both are zero until trackPluginHeap runs, so the empty range [0,0) matches no caller.
std::atomic<uintptr_t> g_lo{0}, g_hi{0};
std::atomic<int64_t> g_live{0};
std::atomic<bool> g_overflow{false};

// Held across every table change in remember and forget; a waiting thread yields between attempts.
struct Lock {
  Lock() {
    while (g_lock.test_and_set(std::memory_order_acquire)) sched_yield();
  }
  ~Lock() { g_lock.clear(std::memory_order_release); }
};

// Drops the low four bits, multiplies, and keeps the top 18 of the 64 product bits (shift 46),
// which index the 2^18 slots.
size_t home(uintptr_t p) { return size_t((p >> 4) * 0x9E3779B97F4A7C15ull >> 46) & (kSlots - 1); }

bool fromPlugin(const void* caller) {
  const auto a = reinterpret_cast<uintptr_t>(caller);
  return a >= g_lo.load(std::memory_order_relaxed) && a < g_hi.load(std::memory_order_relaxed);
}

void remember(void* p, size_t size) {
  if (p == nullptr) return;
  Lock lock;
  // Stopping at 196608 entries keeps probe runs short and leaves an empty slot that ends every
  // search.
  if (g_used.load(std::memory_order_relaxed) * 4 >= kSlots * 3) {
    g_overflow.store(true);
    return;
  }
  size_t i = home(uintptr_t(p));
  while (g_slots[i].ptr != 0) i = (i + 1) & (kSlots - 1);
  g_slots[i] = {uintptr_t(p), size};
  ++g_used;
  g_live.fetch_add(int64_t(size));
}

// The size the block was remembered with, 0 for a block not from the plugin.
size_t forget(void* p) {
  if (p == nullptr || g_used.load(std::memory_order_relaxed) == 0) return 0;
  Lock lock;
  size_t i = home(uintptr_t(p));
  while (g_slots[i].ptr != 0 && g_slots[i].ptr != uintptr_t(p)) i = (i + 1) & (kSlots - 1);
  if (g_slots[i].ptr == 0) return 0;
  const size_t size = g_slots[i].size;
  g_live.fetch_sub(int64_t(size));
  g_slots[i] = {0, 0};
  --g_used;
  // Backward-shift deletion keeps every later entry of the run reachable.
  size_t hole = i;
  for (size_t j = (i + 1) & (kSlots - 1); g_slots[j].ptr != 0; j = (j + 1) & (kSlots - 1)) {
    const size_t h = home(g_slots[j].ptr);
    // An entry at j may stay when its home h lies cyclically in (hole, j], because its probe from
    // h still reaches j; e.g. hole 5, j 7: h 6 stays, while h 4 moves into 5 and 7 becomes the
    // hole.
    const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
    if (stays) continue;
    g_slots[hole] = g_slots[j];
    g_slots[j] = {0, 0};
    hole = j;
  }
  return size;
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  // The return address lies in the direct caller, so only calls made from code inside the tracked
  // range count.
  if (fromPlugin(__builtin_return_address(0))) remember(p, n);
  return p;
}
__attribute__((visibility("default"))) void* calloc(size_t n, size_t s) {
  void* p = __libc_calloc(n, s);
  if (fromPlugin(__builtin_return_address(0))) remember(p, n * s);
  return p;
}
__attribute__((visibility("default"))) void* realloc(void* old, size_t n) {
  const bool plugin = fromPlugin(__builtin_return_address(0));
  // The old block is forgotten before the C library may release it, so another thread that gets
  // the same address is not confused with it.
  const size_t was = forget(old);
  void* p = __libc_realloc(old, n);
  if (p == nullptr && n != 0 && was != 0) remember(old, was);  // the old block stays
  // A realloc from any caller drops a plugin block, but only a plugin caller records the new one.
  if (plugin) remember(p, n);
  return p;
}
__attribute__((visibility("default"))) void free(void* p) {
  forget(p);
  __libc_free(p);
}
__attribute__((visibility("default"))) void* aligned_alloc(size_t a, size_t n) {
  void* p = __libc_memalign(a, n);
  if (fromPlugin(__builtin_return_address(0))) remember(p, n);
  return p;
}
__attribute__((visibility("default"))) void* memalign(size_t a, size_t n) {
  void* p = __libc_memalign(a, n);
  if (fromPlugin(__builtin_return_address(0))) remember(p, n);
  return p;
}
__attribute__((visibility("default"))) int posix_memalign(void** out, size_t a, size_t n) {
  // The alignment must be a power of two no smaller than a pointer; *out is left untouched on
  // either error.
  if (a < sizeof(void*) || (a & (a - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(a, n);
  if (p == nullptr && n != 0) return ENOMEM;
  *out = p;
  if (fromPlugin(__builtin_return_address(0))) remember(p, n);
  return 0;
}
}

namespace fxcheck {

bool pluginHeapAvailable() { return true; }

void trackPluginHeap(const void* addressInModule) {
  uintptr_t lo = 0, hi = 0;
  if (!host::moduleAddressRange(addressInModule, lo, hi)) return;
  g_lo.store(lo);
  g_hi.store(hi);
}

int64_t pluginLiveBytes() { return g_live.load(); }
bool pluginHeapOverflowed() { return g_overflow.load(); }

}  // namespace fxcheck
