// The floating-point environment the results are defined under: round to
// nearest, subnormals kept (flush-to-zero and denormals-are-zero clear),
// exceptions masked. A host thread may have set FTZ/DAZ or another rounding
// mode (threads inherit it), which would change results bit for bit; the
// caller's setting is restored on the way out, exceptions included.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace fx::nn {

class ExactFloatScope {
 public:
#if defined(__x86_64__)
  ExactFloatScope() : saved_(_mm_getcsr()) {
    if (saved_ != kExact) _mm_setcsr(kExact);
  }
  ~ExactFloatScope() { _mm_setcsr(saved_); }
  ExactFloatScope(const ExactFloatScope&) = delete;
  ExactFloatScope& operator=(const ExactFloatScope&) = delete;

 private:
  static constexpr unsigned kExact = 0x1F80;  // all exceptions masked, nothing else
  unsigned saved_;
#else
  ExactFloatScope() {}
#endif
};

}  // namespace fx::nn
