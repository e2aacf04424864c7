// Counts the global operator new calls made by this thread while a
// CountAllocations is alive (the test binary replaces operator new).
#pragma once
#include <cstddef>

namespace fxtest {

class CountAllocations {
 public:
  CountAllocations();
  ~CountAllocations();
  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;
  size_t calls() const;
  size_t bytes() const;  // requested in all, frees not subtracted
};

}  // namespace fxtest
