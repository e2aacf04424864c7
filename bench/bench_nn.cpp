// Time per run of each compiled-in model, on the widest kernel build the CPU
// has and on the plain scalar definitions, measured in one process. Prints
// figures only; the machine may be shared, so nothing here is a pass/fail.
//
//   bench_nn [seconds per measurement, default 1.0]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "models/models.h"
#include "nn/net.h"
#include "tools/fxmodel/stats.h"
#include "tools/cli/help.h"

namespace {

using Clock = std::chrono::steady_clock;

// Median of per-run times over about `seconds`, after a warm-up run.
double msPerRun(fx::Net& net, double seconds) {
  net.run();
  std::vector<double> times;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  do {
    const auto t0 = Clock::now();
    net.run();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  } while (Clock::now() < end || times.size() < 5);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

// Where the time of one model goes, summed per op code over many runs.
void profile(const fx::ModelDesc& m, fx::nn::Isa isa) {
  fx::Net net;
  net.useIsa(isa);
  net.load(m);
  std::vector<double> perCode(17, 0.0);
  std::vector<int> count(17, 0);
  constexpr int kRuns = 20;
  for (int r = 0; r < kRuns; ++r) {
    for (size_t i = 0; i < net.stepCount(); ++i) {
      const auto t0 = Clock::now();
      net.runStep(i);
      const int32_t code = m.ops[i].code;
      if (code >= 0 && code <= 16) {
        perCode[static_cast<size_t>(code)] += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        count[static_cast<size_t>(code)] += r == 0;
      }
    }
  }
  for (int32_t c = 0; c <= 16; ++c)
    if (count[static_cast<size_t>(c)])
      std::printf("  %-16s %3d ops %8.3f ms\n", fxm::opName(c), count[static_cast<size_t>(c)], perCode[static_cast<size_t>(c)] / kRuns);
}

int main(int argc, char** argv) {
  if (cli::wantsHelp(argc, argv)) {
    std::printf("usage: bench_nn [seconds per measurement, default 1.0] | bench_nn --profile\n"
                "  Time per run of each compiled-in model, widest kernels against scalar ones.\n");
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--profile") == 0) {
    for (const fx::ModelDesc* m : {&fx::kPersonSeg144, &fx::kPersonSeg256, &fx::kFaceDet128}) {
      std::printf("%d ops:\n", m->opCount);
      profile(*m, fx::nn::bestIsa());
    }
    return 0;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  struct Entry {
    const char* name;
    const fx::ModelDesc* model;
  };
  const Entry models[] = {{"kPersonSeg144", &fx::kPersonSeg144},
                          {"kPersonSeg256", &fx::kPersonSeg256},
                          {"kFaceDet128", &fx::kFaceDet128}};
  const fx::nn::Isa best = fx::nn::bestIsa();
  std::printf("single thread; fastest build: %s\n", fx::nn::kernelsFor(best).name);
  std::printf("%-14s %9s %11s %11s %9s %11s %11s %10s\n", "model", "MFLOP", "fast ms", "scalar ms", "speed-up",
              "fast GF/s", "scalar GF/s", "bit-exact");
  for (const Entry& e : models) {
    fx::Net fast, plain;
    fast.useIsa(best);
    plain.useIsa(fx::nn::Isa::Scalar);
    fast.load(*e.model);
    plain.load(*e.model);
    const fx::TensorDesc in = fast.shape(e.model->inputId);
    const size_t n = static_cast<size_t>(in.h) * in.w * in.c;
    for (size_t i = 0; i < n; ++i) fast.input()[i] = plain.input()[i] = static_cast<float>((i * 2654435761u) % 256) / 255.0f;
    const double mflop = 2.0 * static_cast<double>(fxm::multiplyAdds(*e.model)) / 1e6;
    const double tf = msPerRun(fast, seconds);
    const double ts = msPerRun(plain, seconds);
    bool same = true;
    for (int k = 0; k < e.model->outputCount; ++k) {
      const fx::TensorDesc s = fast.shape(fast.outputTensor(k));
      same = same && std::memcmp(fast.output(k), plain.output(k), sizeof(float) * static_cast<size_t>(s.h) * s.w * s.c) == 0;
    }
    std::printf("%-14s %9.1f %11.3f %11.3f %8.2fx %11.2f %11.2f %10s\n", e.name, mflop, tf, ts, ts / tf,
                mflop / tf, mflop / ts, same ? "yes" : "NO");
  }
  return 0;
}
