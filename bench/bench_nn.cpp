// Time per run of each compiled-in model, on the widest kernel build the CPU
// has and on the plain scalar definitions, measured in one process; where
// Debian's XNNPACK is installed, also side by side with the same graphs on
// XNNPACK (one thread), the two engines run alternately. Prints figures
// only; the machine may be shared, so nothing here is a pass/fail.
//
//   bench_nn [SECONDS]                  seconds per measurement, default 1.0
//   bench_nn --busy spin|stream [SECONDS]
//                                       the same with a second thread busy
//                                       the whole time: `spin` an arithmetic
//                                       loop, `stream` summing a 64 MB buffer
//                                       (memory and shared cache)
//   bench_nn --profile                  time per op code
//   bench_nn --ops MODEL                time per op of one model, in table order
//   bench_nn --prefixes MODEL [OP...]   ours and XNNPACK on the model cut after
//                                       each Mean (or the ops given): where
//                                       the time goes
//   bench_nn --single-ops MODEL         each convolution (and Resize) alone, with
//                                       its activation, ours against XNNPACK
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "models/models.h"
#include "nn/net.h"
#include "tools/fxmodel/stats.h"
#if defined(FX_BENCH_XNNPACK)
#include "bench/xnn_graph.h"
#endif
#include "cli/cli.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Median of per-run times over about `seconds`, after a warm-up run.
double msPerRun(fx::Net& net, double seconds) {
  net.run();
  std::vector<double> times;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  do {
    const auto t0 = Clock::now();
    net.run();
    times.push_back(msSince(t0));
  } while (Clock::now() < end || times.size() < 5);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Runs `first` and `second` in turn for `seconds` (five rounds at least),
// adding each run's time in ms to `a` and `b`: alternating, so that both
// meet the same load.
template <class First, class Second>
void alternate(double seconds, First&& first, Second&& second, std::vector<double>& a, std::vector<double>& b) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  do {
    auto t0 = Clock::now();
    first();
    a.push_back(msSince(t0));
    t0 = Clock::now();
    second();
    b.push_back(msSince(t0));
  } while (Clock::now() < end || a.size() < 5);
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

struct Entry {
  const char* name;
  const fx::ModelDesc* model;
};
const Entry kModels[] = {{"kPersonSeg144", &fx::kPersonSeg144},
                         {"kPersonSeg256", &fx::kPersonSeg256},
                         {"kFaceDet128", &fx::kFaceDet128},
                         {"kPoseDet224", &fx::kPoseDet224},
                         {"kPoseLandmark256", &fx::kPoseLandmark256}};

void fillInput(float* in, const fx::TensorDesc& d) {
  const size_t n = static_cast<size_t>(d.h) * d.w * d.c;
  for (size_t i = 0; i < n; ++i) in[i] = static_cast<float>((i * 2654435761u) % 256) / 255.0f;
}

// A second thread kept busy until stopped.
class Busy {
 public:
  explicit Busy(const std::string& kind) {
    if (kind.empty()) return;
    thread_ = std::thread([this, kind] {
      if (kind == "stream") {
        std::vector<float> buf(size_t{16} << 20, 1.0f);  // 64 MB
        float s = 0.0f;
        while (!stop_.load(std::memory_order_relaxed))
          for (size_t i = 0; i < buf.size(); i += 16) s += buf[i];
        sink_ = s;
      } else {
        uint64_t x = 1;
        while (!stop_.load(std::memory_order_relaxed))
          for (int i = 0; i < 100000; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
        sink_ = static_cast<float>(x & 1);
      }
    });
  }
  ~Busy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
  volatile float sink_ = 0.0f;
};

void fastAndScalar(double seconds) {
  const fx::nn::Isa best = fx::nn::bestIsa();
  std::printf("single thread; fastest build: %s\n", fx::nn::kernelsFor(best).name);
  std::printf("%-14s %9s %11s %11s %9s %11s %11s %10s\n", "model", "MFLOP", "fast ms", "scalar ms", "speed-up",
              "fast GF/s", "scalar GF/s", "bit-exact");
  for (const Entry& e : kModels) {
    fx::Net fast, plain;
    fast.useIsa(best);
    plain.useIsa(fx::nn::Isa::Scalar);
    fast.load(*e.model);
    plain.load(*e.model);
    const fx::TensorDesc in = fast.shape(e.model->inputId);
    fillInput(fast.input(), in);
    fillInput(plain.input(), in);
    const double mflop = 2.0 * static_cast<double>(fxm::multiplyAdds(*e.model)) / 1e6;
    const double tf = msPerRun(fast, seconds);
    const double ts = msPerRun(plain, seconds);
    bool same = true;
    for (int32_t t = 0; t < fast.tensorCount(); ++t) {
      const fx::TensorDesc s = fast.shape(t);
      same = same && std::memcmp(fast.buffer(t), plain.buffer(t), sizeof(float) * static_cast<size_t>(s.h) * s.w * s.c) == 0;
    }
    std::printf("%-14s %9.1f %11.3f %11.3f %8.2fx %11.2f %11.2f %10s\n", e.name, mflop, tf, ts, ts / tf,
                mflop / tf, mflop / ts, same ? "yes" : "NO");
  }
}

#if defined(FX_BENCH_XNNPACK)
// The model cut after op `last`, its output that op's.
fx::ModelDesc prefix(const fx::ModelDesc& m, int32_t last) {
  fx::ModelDesc p = m;
  p.opCount = last + 1;
  p.outputId = m.ops[last].output;
  p.outputId2 = -1;
  p.outputCount = 1;
  p.outputIds = nullptr;
  p.outputNames = nullptr;
  return p;
}

// Medians of ours and XNNPACK, alternating, on the model cut after each
// Mean (and at its end); the differences between cuts show where each
// engine spends its time.
void prefixes(const fx::ModelDesc& m, double seconds, std::vector<int32_t> cuts) {
  if (cuts.empty())
    for (int32_t i = 0; i < m.opCount; ++i)
      if (m.ops[i].code == static_cast<int32_t>(fx::OpCode::Mean) || i == m.opCount - 1) cuts.push_back(i);
  double lastA = 0.0, lastB = 0.0;
  std::printf("%8s %10s %10s %10s %10s %8s\n", "ops to", "ours ms", "xnn ms", "ours +ms", "xnn +ms", "xnn/ours");
  for (int32_t cut : cuts) {
    const fx::ModelDesc p = prefix(m, cut);
    fx::Net ours;
    ours.load(p);
    fxbench::XnnGraph xnn(p);
    if (!xnn.loaded()) {
      std::printf("%8d XNNPACK: %s\n", cut, xnn.error().c_str());
      continue;
    }
    fillInput(ours.input(), ours.shape(p.inputId));
    fillInput(xnn.input(), ours.shape(p.inputId));
    ours.run();
    xnn.run();
    std::vector<double> a, b;
    alternate(seconds, [&] { ours.run(); }, [&] { xnn.run(); }, a, b);
    const double ma = quantile(a, 0.5), mb = quantile(b, 0.5);
    std::printf("%8d %10.3f %10.3f %10.3f %10.3f %7.2fx\n", cut, ma, mb, ma - lastA, mb - lastB,
                (mb - lastB) / (ma - lastA));
    lastA = ma;
    lastB = mb;
  }
}

// Each convolution, depthwise convolution, transposed convolution and
// Resize alone with the activation after it (as the runtime fuses it), ours
// and XNNPACK alternately: least and median times, and for Conv2D the
// rate (two operations per multiply-add) at the median.
void singleOps(const fx::ModelDesc& m, double seconds) {
  std::printf("%4s %-16s %19s %10s %10s %10s %10s %9s %15s\n", "op", "code", "output", "ours min", "xnn min",
              "ours med", "xnn med", "xnn/ours", "GFLOP/s ours xnn");
  double sumA = 0.0, sumB = 0.0;
  // The 1x1 convolutions together: operations, and median ms of each side.
  double pointwiseOps = 0.0, pointwiseA = 0.0, pointwiseB = 0.0;
  for (int32_t i = 0; i < m.opCount; ++i) {
    const fx::OpCode code = static_cast<fx::OpCode>(m.ops[i].code);
    if (code != fx::OpCode::Conv2D && code != fx::OpCode::DepthwiseConv2D && code != fx::OpCode::TransposeConv &&
        code != fx::OpCode::Resize)
      continue;
    const fx::TensorDesc out = m.tensors[m.ops[i].output];
    if (out.h * out.w < 4) continue;
    std::vector<fx::OpDesc> ops{m.ops[i]};
    if (i + 1 < m.opCount && m.ops[i + 1].input == m.ops[i].output && m.ops[i + 1].input2 < 0 &&
        (m.ops[i + 1].code == static_cast<int32_t>(fx::OpCode::Relu) ||
         m.ops[i + 1].code == static_cast<int32_t>(fx::OpCode::HardSwish) ||
         m.ops[i + 1].code == static_cast<int32_t>(fx::OpCode::Sigmoid)))
      ops.push_back(m.ops[i + 1]);
    fx::ModelDesc one = m;
    one.ops = ops.data();
    one.opCount = static_cast<int32_t>(ops.size());
    one.inputId = ops[0].input;
    one.outputId = ops.back().output;
    one.outputId2 = -1;
    one.outputCount = 1;
    one.outputIds = nullptr;
    one.outputNames = nullptr;
    fx::Net ours;
    ours.load(one);
    fxbench::XnnGraph xnn(one);
    if (!xnn.loaded()) continue;
    fillInput(ours.input(), ours.shape(one.inputId));
    fillInput(xnn.input(), ours.shape(one.inputId));
    std::vector<double> a, b;
    alternate(seconds, [&] { ours.run(); }, [&] { xnn.run(); }, a, b);
    const double la = quantile(a, 0.0), lb = quantile(b, 0.0), ma = quantile(a, 0.5), mb = quantile(b, 0.5);
    sumA += la;
    sumB += lb;
    std::printf("%4d %-16s %5dx%5dx%5d %10.4f %10.4f %10.4f %10.4f %8.2fx", i, fxm::opName(m.ops[i].code), out.h,
                out.w, out.c, la, lb, ma, mb, lb / la);
    if (code == fx::OpCode::Conv2D) {
      const fx::TensorDesc in = m.tensors[m.ops[i].input];
      const double flops = 2.0 * out.h * out.w * out.c * in.c * m.ops[i].kernelH * m.ops[i].kernelW;
      std::printf(" %7.1f %7.1f", flops / ma * 1e-6, flops / mb * 1e-6);
      if (m.ops[i].kernelH == 1 && m.ops[i].kernelW == 1 && m.ops[i].strideH == 1 && m.ops[i].strideW == 1) {
        pointwiseOps += flops;
        pointwiseA += ma;
        pointwiseB += mb;
      }
    }
    std::printf("\n");
  }
  std::printf("sum of least: ours %.3f ms, xnn %.3f ms\n", sumA, sumB);
  if (pointwiseOps > 0.0)
    std::printf("Conv2D 1x1 stride 1, all together at the medians: ours %.1f GFLOP/s, xnn %.1f GFLOP/s\n",
                pointwiseOps / pointwiseA * 1e-6, pointwiseOps / pointwiseB * 1e-6);
}

// Ours and XNNPACK alternately, one run each per round, for about `seconds`
// per model; medians, the 10th-90th percentile spread and the ratio of the
// medians; beside it the median of each round's own ratio and the ratio of
// the least times, which a shared machine disturbs less.
void sideBySide(double seconds) {
  std::printf("\nside by side with XNNPACK (Debian libxnnpack-dev, one thread), alternating runs\n");
  std::printf("%-14s %7s %10s %17s %10s %17s %9s %9s %9s %10s\n", "model", "rounds", "ours ms", "ours p10-p90",
              "xnn ms", "xnn p10-p90", "xnn/ours", "by round", "least", "max |diff|");
  for (const Entry& e : kModels) {
    fx::Net ours;
    ours.load(*e.model);
    fxbench::XnnGraph xnn(*e.model);
    if (!xnn.loaded()) {
      std::printf("%-14s XNNPACK: %s\n", e.name, xnn.error().c_str());
      continue;
    }
    const fx::TensorDesc in = ours.shape(e.model->inputId);
    fillInput(ours.input(), in);
    fillInput(xnn.input(), in);
    ours.run();
    xnn.run();
    std::vector<double> a, b;
    alternate(seconds, [&] { ours.run(); }, [&] { xnn.run(); }, a, b);
    double diff = 0.0;
    for (int k = 0; k < e.model->outputCount; ++k) {
      const fx::TensorDesc s = ours.shape(ours.outputTensor(k));
      const size_t n = static_cast<size_t>(s.h) * s.w * s.c;
      for (size_t i = 0; i < n; ++i) diff = std::max(diff, std::fabs(double(ours.output(k)[i]) - xnn.output(k)[i]));
    }
    const double ma = quantile(a, 0.5), mb = quantile(b, 0.5);
    std::vector<double> rounds(a.size());
    for (size_t i = 0; i < a.size(); ++i) rounds[i] = b[i] / a[i];
    std::printf("%-14s %7zu %10.3f %8.3f-%-8.3f %10.3f %8.3f-%-8.3f %8.2fx %8.2fx %8.2fx %10.2g\n", e.name, a.size(),
                ma, quantile(a, 0.1), quantile(a, 0.9), mb, quantile(b, 0.1), quantile(b, 0.9), mb / ma,
                quantile(rounds, 0.5), quantile(b, 0.0) / quantile(a, 0.0), diff);
  }
  std::printf("xnn/ours above 1: ours is faster\n");
}
#endif

}  // namespace

// Where the time of one model goes, summed per op code over many runs. An
// activation written in its producer's sweep counts with the producer.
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
        perCode[static_cast<size_t>(code)] += msSince(t0);
        count[static_cast<size_t>(code)] += r == 0;
      }
    }
  }
  for (int32_t c = 0; c <= 16; ++c)
    if (count[static_cast<size_t>(c)])
      std::printf("  %-16s %3d ops %8.3f ms\n", fxm::opName(c), count[static_cast<size_t>(c)], perCode[static_cast<size_t>(c)] / kRuns);
}

// Median time of each op of one model over many runs, in table order, with
// its shapes; ops written in another op's sweep show as such.
void perOp(const fx::ModelDesc& m) {
  fx::Net net;
  net.load(m);
  fillInput(net.input(), net.shape(m.inputId));
  constexpr int kRuns = 101;
  std::vector<std::vector<double>> times(net.stepCount(), std::vector<double>(kRuns, 0.0));
  for (int r = 0; r < kRuns; ++r)
    for (size_t i = 0; i < net.stepCount(); ++i) {
      const auto t0 = Clock::now();
      net.runStep(i);
      times[i][static_cast<size_t>(r)] += msSince(t0);
    }
  double total = 0.0;
  for (size_t i = 0; i < net.stepCount(); ++i) {
    const fx::OpDesc& op = m.ops[i];
    const fx::TensorDesc a = net.shape(op.input), b = net.shape(op.output);
    const double t = quantile(times[i], 0.5), least = quantile(times[i], 0.0);
    total += t;
    std::printf("  op %3zu %-16s %3dx%3dx%3d -> %3dx%3dx%3d %8.4f ms (least %.4f)\n", i, fxm::opName(op.code), a.h, a.w,
                a.c, b.h, b.w, b.c, t, least);
  }
  std::printf("  sum of medians %.3f ms\n", total);
}

// Each model's time per run against kPersonSeg256's on the fastest build,
// the two run in turn so that both meet the same load: the medians and their
// ratio.
void againstPersonSeg256(double seconds) {
  std::printf("\nagainst kPersonSeg256, alternating runs, fastest build\n");
  std::printf("%-16s %7s %10s %10s %8s\n", "model", "rounds", "model ms", "seg256 ms", "ratio");
  fx::Net base;
  base.load(fx::kPersonSeg256);
  fillInput(base.input(), base.shape(fx::kPersonSeg256.inputId));
  for (const Entry& e : kModels) {
    if (e.model == &fx::kPersonSeg256) continue;
    fx::Net net;
    net.load(*e.model);
    fillInput(net.input(), net.shape(e.model->inputId));
    net.run();
    base.run();
    std::vector<double> a, b;
    alternate(seconds, [&] { net.run(); }, [&] { base.run(); }, a, b);
    const double ma = quantile(a, 0.5), mb = quantile(b, 0.5);
    std::printf("%-16s %7zu %10.3f %10.3f %7.2fx\n", e.name, a.size(), ma, mb, ma / mb);
  }
}

const fx::ModelDesc* modelNamed(const std::string& name) {
  for (const Entry& e : kModels)
    if (name == e.name) return e.model;
  return nullptr;
}

int main(int argc, char** argv) {
  const char* const usage =
      "usage: bench_nn [--busy spin|stream] [SECONDS, default 1.0]\n"
      "       bench_nn --profile | --ops MODEL | --single-ops MODEL | --prefixes MODEL [OP...]\n"
      "  Time per run of each compiled-in model, widest kernels against scalar ones and\n"
      "  beside XNNPACK; the other forms show where the time goes.\n";
  std::string busy, opsModel, singleModel;
  std::vector<std::string> prefixArgs;
  double seconds = 1.0;
  bool profileOps = false;
  CLI::App app{"", "bench_nn"};
  const CLI::Validator model = cli::oneOf({"kPersonSeg144", "kPersonSeg256", "kFaceDet128", "kPoseDet224", "kPoseLandmark256"}, "a model name");
  CLI::Option* busyOption = app.add_option("--busy", busy)->transform(cli::oneOf({"spin", "stream"}, "spin or stream"));
  CLI::Option* secondsArgument =
      app.add_option("SECONDS", seconds)
          ->transform(cli::number([](double s) { return s > 0 && s <= 3600; }, "seconds above 0"));
  CLI::Option* profileFlag = app.add_flag("--profile", profileOps);
  CLI::Option* opsOption = app.add_option("--ops", opsModel)->transform(model);
  CLI::Option* singleOption = app.add_option("--single-ops", singleModel)->transform(model);
  // MODEL, then the ops to cut after.
  CLI::Option* prefixOption = app.add_option("--prefixes", prefixArgs)
                                  ->expected(1, 1000)
                                  ->transform(cli::text(
                                      [](const std::string& v) {
                                        char* end = nullptr;
                                        return modelNamed(v) || (std::strtol(v.c_str(), &end, 10) >= 0 && *end == '\0');
                                      },
                                      "a model name, then op indices"));
  CLI::Option* const forms[] = {profileFlag, opsOption, singleOption, prefixOption};
  for (CLI::Option* form : forms) {
    form->excludes(busyOption)->excludes(secondsArgument);
    for (CLI::Option* other : forms)
      if (other != form) form->excludes(other);
  }
  if (const int status = cli::parse(app, argc, argv, usage); status != cli::kGoOn) return status;

  if (profileOps) {
    for (const fx::ModelDesc* m : {&fx::kPersonSeg144, &fx::kPersonSeg256, &fx::kFaceDet128}) {
      std::printf("%d ops:\n", m->opCount);
      profile(*m, fx::nn::bestIsa());
    }
    return 0;
  }
  if (!opsModel.empty()) {
    perOp(*modelNamed(opsModel));
    return 0;
  }
#if defined(FX_BENCH_XNNPACK)
  if (!singleModel.empty()) {
    singleOps(*modelNamed(singleModel), 0.25);
    return 0;
  }
  if (!prefixArgs.empty()) {
    const fx::ModelDesc* m = modelNamed(prefixArgs[0]);
    if (!m) return cli::refuse(app, cli::wants("--prefixes", "a model name first", prefixArgs[0]));
    std::vector<int32_t> cuts;
    for (size_t i = 1; i < prefixArgs.size(); ++i) cuts.push_back(std::atoi(prefixArgs[i].c_str()));
    prefixes(*m, cuts.empty() ? 1.0 : 0.4, cuts);
    return 0;
  }
#else
  if (!singleModel.empty() || !prefixArgs.empty())
    return cli::refuse(app, "--single-ops and --prefixes compare with XNNPACK, which this build has not");
#endif
  const Busy load(busy);
  if (!busy.empty()) std::printf("a second thread busy throughout (%s)\n", busy.c_str());
  fastAndScalar(seconds);
  againstPersonSeg256(seconds * 3);
#if defined(FX_BENCH_XNNPACK)
  sideBySide(seconds * 3);
#else
  std::printf("\n(XNNPACK side by side not built: libxnnpack-dev was not found)\n");
#endif
  return 0;
}
