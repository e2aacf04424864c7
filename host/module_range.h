// The address range a loaded module's segments span, for telling which
// calls come from it by their return address. Allocates nothing, so the
// malloc interposers may use it.
#pragma once
#include <dlfcn.h>
#include <link.h>

#include <cstdint>

namespace host {

// Lowest and highest address (exclusive) of the loadable segments of the
// module containing `addressInModule`; false when no module contains it.
inline bool moduleAddressRange(const void* addressInModule, uintptr_t& lo, uintptr_t& hi) {
  Dl_info info{};
  if (!dladdr(addressInModule, &info)) return false;
  struct Range {
    const void* base;
    uintptr_t lo, hi;
  } r{info.dli_fbase, 0, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* i, size_t, void* data) {
        auto* rr = static_cast<Range*>(data);
        if (reinterpret_cast<const void*>(i->dlpi_addr) != rr->base) return 0;
        for (int k = 0; k < i->dlpi_phnum; ++k) {
          if (i->dlpi_phdr[k].p_type != PT_LOAD) continue;
          const uintptr_t s = i->dlpi_addr + i->dlpi_phdr[k].p_vaddr, e = s + i->dlpi_phdr[k].p_memsz;
          if (!rr->lo || s < rr->lo) rr->lo = s;
          if (e > rr->hi) rr->hi = e;
        }
        return 1;
      },
      &r);
  lo = r.lo;
  hi = r.hi;
  return r.hi != 0;
}

}  // namespace host
