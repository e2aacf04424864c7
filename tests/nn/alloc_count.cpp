// Replaces the global operator new and delete for the whole test binary so
// that tests can see whether code allocates. Counting is per thread and only
// while a CountAllocations is alive; otherwise this is plain malloc and free.
#include "alloc_count.h"

#include <cstdlib>
#include <new>

namespace {

// Both counters are per thread, so allocations made by other threads never show. active is a
// nesting depth rather than a flag: a CountAllocations created while another is alive on the same
// thread keeps counting going until the outermost one is destroyed.
thread_local int active = 0;
thread_local size_t callCount = 0, byteCount = 0;

// The call is counted before a zero-size request is raised to one byte, so new of 0 bytes counts
// as one call and 0 bytes. Alignments up to max_align_t go to malloc, which already meets them;
// larger ones go to posix_memalign, whose memory free also releases, so every delete form below
// can simply call free.
void* allocate(size_t n, size_t align) {
  if (active) {
    ++callCount;
    byteCount += n;
  }
  if (n == 0) n = 1;
  void* p = nullptr;
  if (align <= alignof(std::max_align_t)) {
    p = std::malloc(n);
  } else if (posix_memalign(&p, align, n) != 0) {
    p = nullptr;
  }
  return p;
}

// The throwing forms of operator new must throw bad_alloc rather than return null; the nothrow
// forms call allocate directly and return its null.
void* allocateOrThrow(size_t n, size_t align) {
  void* p = allocate(n, align);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace fxtest {

CountAllocations::CountAllocations() {
  // Only the outermost counter resets the totals, so a nested one reports everything since the
  // outer one began.
  if (active++ == 0) callCount = byteCount = 0;
}
CountAllocations::~CountAllocations() { --active; }
size_t CountAllocations::calls() const { return callCount; }
size_t CountAllocations::bytes() const { return byteCount; }

}  // namespace fxtest

// The unaligned forms pass alignment 0, which always takes the malloc path.
void* operator new(size_t n) { return allocateOrThrow(n, 0); }
void* operator new[](size_t n) { return allocateOrThrow(n, 0); }
void* operator new(size_t n, std::align_val_t a) { return allocateOrThrow(n, static_cast<size_t>(a)); }
void* operator new[](size_t n, std::align_val_t a) { return allocateOrThrow(n, static_cast<size_t>(a)); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<size_t>(a));
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
