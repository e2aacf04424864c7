// Feeds arbitrary bytes to the TFLite reader and converter. Whatever it
// accepts must pass the engine's own model check, load into fx::Net and run:
// a model the converter lets through is one the plugin could carry.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "nn/check.h"
#include "nn/net.h"
#include "tools/fxconvert/lower.h"
#include "tools/fxmodel/stats.h"

namespace {

// Models whose buffers would not fit a fuzzing process are refused before
// loading; the converter's own budgets keep real files far below this.
constexpr int64_t kMaxFloats = int64_t{1} << 24;
constexpr int64_t kMaxMultiplyAdds = int64_t{1} << 25;

int64_t floatsNeeded(const fx::ModelDesc& m) {
  int64_t total = 0;
  for (int32_t i = 0; i < m.tensorCount; ++i) {
    const fx::TensorDesc& t = m.tensors[i];
    int64_t n = 1;
    for (int32_t d : {t.n, t.h, t.w, t.c}) {
      n *= d > 0 ? d : 1;
      if (n > kMaxFloats) return n;  // never multiplied further, so no overflow
    }
    total += n;
    if (total > kMaxFloats) break;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fxm::Tables tables;
  std::string error;
  if (!fxm::convertTflite(data, size, tables, error)) {
    if (error.empty()) {
      std::fprintf(stderr, "tflite_fuzz: refused without a message\n");
      std::abort();
    }
    return 0;
  }
  const fx::ModelDesc desc = tables.desc();
  if (!fx::nn::checkModel(desc, error)) {
    std::fprintf(stderr, "tflite_fuzz: converter accepted a model the engine refuses: %s\n", error.c_str());
    std::abort();
  }
  if (floatsNeeded(desc) > kMaxFloats) return 0;
  fx::Net net;
  try {
    net.load(desc);
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tflite_fuzz: a checked model failed to load: %s\n", e.what());
    std::abort();
  }
  // Long runs teach the fuzzer nothing new; loading has checked the shapes.
  if (fxm::multiplyAdds(desc) <= kMaxMultiplyAdds) net.run();
  return 0;
}
