// Compares float(exp(-x)) as every kernel build computes it (fx::nn::negExp)
// with the C library's exp rounded to single precision, for every one of the
// 2^32 single-precision bit patterns (or a range of them), and prints per
// build how many values took the library's exp and how many differ. A NaN
// input must give a NaN (Sigmoid writes every NaN as one quiet NaN); every
// other result must match bit for bit.
//
//   exp_check [--first HEX] [--count N]     exit status 1 on any difference
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "nn/exact_float.h"
#include "nn/kernel.h"

namespace {

uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t first = 0, count = uint64_t{1} << 32;
  CLI::App app{"", "exp_check"};
  app.add_option_function<std::string>(
         "--first", [&first](const std::string& v) { first = std::strtoull(v.c_str(), nullptr, 16); })
      ->check(cli::text(
          [](const std::string& v) {
            return v.size() <= 8 && v.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
          },
          "a bit pattern in hexadecimal, 0 to FFFFFFFF"));
  app.add_option("--count", count)->transform(cli::count(1, int64_t{1} << 32, "a count from 1 to 2^32"));
  if (const int status = cli::parse(app, argc, argv,
                                    "usage: exp_check [--first HEX] [--count N (1..2^32)]\n"
                                    "  exp(-x) of every kernel build against the C library's, over every "
                                    "single-precision input from --first on.\n");
      status != cli::kGoOn)
    return status;
  if (first + count > (uint64_t{1} << 32)) count = (uint64_t{1} << 32) - first;

  struct Build {
    fx::nn::Isa isa;
    const char* name;
    uint64_t slow = 0, differ = 0;
    uint32_t firstDiffer = 0;
  };
  std::vector<Build> builds;
  for (fx::nn::Isa isa : {fx::nn::Isa::Sse2, fx::nn::Isa::Avx2, fx::nn::Isa::Avx512})
    if (fx::nn::isaSupported(isa)) builds.push_back({isa, fx::nn::kernelsFor(isa).name});

  constexpr size_t kChunk = size_t{1} << 20;
  std::vector<float> x(kChunk), want(kChunk), got(kChunk);
  uint64_t nanInputs = 0;
  const fx::nn::ExactFloatScope fp;  // the library's exp under round-to-nearest too
  for (uint64_t done = 0; done < count;) {
    const size_t n = static_cast<size_t>(count - done < kChunk ? count - done : kChunk);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t b = static_cast<uint32_t>(first + done + i);
      std::memcpy(&x[i], &b, 4);
      want[i] = static_cast<float>(std::exp(-static_cast<double>(x[i])));
      nanInputs += x[i] != x[i];
    }
    for (Build& b : builds) {
      b.slow += static_cast<uint64_t>(fx::nn::negExp(b.isa, x.data(), got.data(), static_cast<int64_t>(n)));
      for (size_t i = 0; i < n; ++i) {
        const bool same = x[i] != x[i] ? got[i] != got[i] : bitsOf(got[i]) == bitsOf(want[i]);
        if (!same && b.differ++ == 0) b.firstDiffer = bitsOf(x[i]);
      }
    }
    done += n;
    if ((done & ((uint64_t{1} << 28) - 1)) == 0 || done == count)
      std::fprintf(stderr, "  %" PRIu64 " of %" PRIu64 " inputs\n", done, count);
  }
  std::printf("inputs 0x%08" PRIx64 " .. 0x%08" PRIx64 ": %" PRIu64 " values, %" PRIu64 " of them NaN\n", first,
              first + count - 1, count, nanInputs);
  bool ok = true;
  for (const Build& b : builds) {
    std::printf("%-7s library exp for %" PRIu64 " values, differences %" PRIu64, b.name, b.slow, b.differ);
    if (b.differ) std::printf(" (first at input bits 0x%08" PRIx32 ")", b.firstDiffer);
    std::printf("\n");
    ok = ok && b.differ == 0;
  }
  return ok ? 0 : 1;
}
