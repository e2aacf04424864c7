#include "nn/bands.h"

#include <algorithm>

#include "nn/kernel_math.h"
#include "nn/op_params.h"
#include "nn/ops.h"
#include "nn/window.h"

namespace fx::nn {
namespace {

bool sameShape(const TensorDesc& a, const TensorDesc& b) { return a.h == b.h && a.w == b.w && a.c == b.c; }

// What one executed step reads and writes, its followers included.
struct StepIo {
  int32_t step = -1;
  int32_t reads[3] = {-1, -1, -1};   // input, input2, the followed Add's other input
  int32_t writes[3] = {-1, -1, -1};  // output, the activation's, the Add's
};

class Planner {
 public:
  Planner(const std::vector<TensorDesc>& t, const std::vector<PreparedOp>& s, const Kernels& k, int64_t bytes)
      : tensors(t), steps(s), kernels(k), bandBytes(bytes), writers(t.size(), 0) {}

  std::vector<Task> plan() {
    std::vector<StepIo> run;
    for (size_t i = 0; i < steps.size(); ++i) {
      const PreparedOp& s = steps[i];
      if (s.absorbed || s.desc.code < 0 || s.desc.code >= kOpCodeCount || !kernels.byCode[s.desc.code]) continue;
      run.push_back(ioOf(static_cast<int32_t>(i)));
      for (int32_t w : run.back().writes)
        if (w >= 0) ++writers[static_cast<size_t>(w)];
    }
    std::vector<StepIo> chain;
    for (const StepIo& io : run) {
      if (!bandable(io)) {
        flush(chain);
        whole(io.step);
        continue;
      }
      if (overwritesWhatChainReads(io, chain)) flush(chain);
      chain.push_back(io);
    }
    flush(chain);
    return std::move(tasks);
  }

 private:
  const std::vector<TensorDesc>& tensors;
  const std::vector<PreparedOp>& steps;
  const Kernels& kernels;
  const int64_t bandBytes;
  std::vector<int32_t> writers;  // executed steps writing each tensor
  std::vector<Task> tasks;

  const TensorDesc& shape(int32_t t) const { return tensors[static_cast<size_t>(t)]; }
  const OpDesc& op(int32_t step) const { return steps[static_cast<size_t>(step)].desc; }

  StepIo ioOf(int32_t i) const {
    const PreparedOp& s = steps[static_cast<size_t>(i)];
    const OpInfo* info = opInfo(s.desc.code);
    StepIo io;
    io.step = i;
    io.reads[0] = s.desc.input;
    if (info && info->inputs > 1) io.reads[1] = s.desc.input2;
    io.writes[0] = s.desc.output;
    if (s.post >= 0) io.writes[1] = op(s.post).output;
    if (s.addPost >= 0) {
      const OpDesc& add = op(s.addPost);
      const int32_t mine = io.writes[1] >= 0 ? io.writes[1] : io.writes[0];
      io.reads[2] = add.input == mine ? add.input2 : add.input;
      io.writes[2] = add.output;
    }
    return io;
  }

  // Whether the step's kernel can run a band of its rows on this build, and
  // its tensors let it: each written by it alone, its followers shaped as
  // its output.
  bool bandable(const StepIo& io) const {
    const OpDesc& d = op(io.step);
    if (!(kernels.rows & (1u << d.code))) return false;
    const TensorDesc& out = shape(d.output);
    if (out.h < 2) return false;
    for (int32_t w : io.writes)
      if (w >= 0 && (writers[static_cast<size_t>(w)] != 1 || !sameShape(shape(w), out))) return false;
    if (io.reads[2] >= 0 && !sameShape(shape(io.reads[2]), out)) return false;
    if (d.code == static_cast<int32_t>(OpCode::Resize)) return resizeParams(d).nearest != 1;
    if (d.code == static_cast<int32_t>(OpCode::TransposeConv)) return transposeRowsBandable(transposedWindow(argsOf(d)));
    return true;
  }

  OpArgs argsOf(const OpDesc& d) const {
    const TensorDesc& in = shape(d.input);
    return OpArgs{&d, nullptr, nullptr, nullptr, in, in, shape(d.output), nullptr, nullptr, nullptr, 0};
  }

  // A step writing a tensor that an op already in the chain reads would,
  // banded, overwrite it before that op has read all of it.
  static bool overwritesWhatChainReads(const StepIo& io, const std::vector<StepIo>& chain) {
    for (const StepIo& c : chain)
      for (int32_t r : c.reads)
        for (int32_t w : io.writes)
          if (r >= 0 && r == w) return true;
    return false;
  }

  // The leading rows of tensor t that the step needs for its output rows [0, r).
  int32_t rowsNeeded(const StepIo& io, int32_t t, int32_t r) const {
    if (r <= 0) return 0;
    const OpDesc& d = op(io.step);
    const TensorDesc& out = shape(d.output);
    int32_t need = 0;
    if (t == io.reads[0] || t == io.reads[1]) {
      const TensorDesc& in = shape(t);
      switch (static_cast<OpCode>(d.code)) {
        case OpCode::Conv2D:
        case OpCode::DepthwiseConv2D: need = forwardInputRowsFor(forwardWindow(argsOf(d)), r); break;
        case OpCode::TransposeConv: need = transposeInputRowsFor(transposedWindow(argsOf(d)), r); break;
        case OpCode::Resize: {
          const ResizeParams p = resizeParams(d);
          const Lerp l = lerpAt(r - 1, resizeScale(in.h, out.h, p.alignCorners != 0), p.halfPixel != 0, in.h);
          need = std::max(l.i0, l.i1) + 1;
          break;
        }
        default: need = sameShape(in, out) ? r : in.h;  // element by element, or one pixel for all
      }
    }
    if (t == io.reads[2]) need = std::max(need, r);
    return need;
  }

  void whole(int32_t step) { tasks.push_back({step, 0, shape(op(step).output).h}); }

  void flush(std::vector<StepIo>& chain) {
    if (chain.size() < 2 || bandBytes <= 0) {
      for (const StepIo& io : chain) whole(io.step);
      chain.clear();
      return;
    }
    const size_t n = chain.size();
    // Per op: its rows, and which earlier op of the chain wrote each tensor it reads.
    std::vector<int32_t> height(n), done(n, 0);
    std::vector<std::vector<std::pair<size_t, int32_t>>> deps(n);
    const int32_t h0 = shape(op(chain[0].step).output).h;
    double bytesPerFirstRow = 0.0;
    for (size_t m = 0; m < n; ++m) {
      const TensorDesc& out = shape(op(chain[m].step).output);
      height[m] = out.h;
      int written = 0;
      for (int32_t w : chain[m].writes) written += w >= 0;
      bytesPerFirstRow += 4.0 * out.w * out.c * written * out.h / h0;
      for (int32_t r : chain[m].reads)
        for (size_t p = 0; p < m && r >= 0; ++p)
          for (int32_t w : chain[p].writes)
            if (w == r) deps[m].push_back({p, r});
    }
    const double rows = static_cast<double>(bandBytes) / bytesPerFirstRow;
    const int32_t band = rows >= h0 ? h0 : rows < 1.0 ? 1 : static_cast<int32_t>(rows);
    auto ready = [&](size_t m, int32_t r) {
      for (const auto& [p, t] : deps[m])
        if (rowsNeeded(chain[m], t, r) > done[p]) return false;
      return true;
    };
    // Round by round: the first op `band` rows further, every other op as
    // far as its inputs allow.
    for (bool more = true; more;) {
      more = false;
      bool progressed = false;
      for (size_t m = 0; m < n; ++m) {
        const int32_t target = m == 0 ? std::min(height[0], done[0] + band) : height[m];
        int32_t lo = done[m], hi = target;
        while (lo < hi) {  // the most rows ready; readiness only falls with more rows
          const int32_t mid = lo + (hi - lo + 1) / 2;
          if (ready(m, mid))
            lo = mid;
          else
            hi = mid - 1;
        }
        if (lo > done[m]) {
          tasks.push_back({chain[m].step, done[m], lo});
          done[m] = lo;
          progressed = true;
        }
        more = more || done[m] < height[m];
      }
      if (more && !progressed) {
        // Not reached for the shapes rowsNeeded knows; the rest of each op
        // in order is right whatever the rows done so far.
        for (size_t m = 0; m < n; ++m)
          if (done[m] < height[m]) tasks.push_back({chain[m].step, done[m], height[m]});
        break;
      }
    }
    chain.clear();
  }
};

}  // namespace

std::vector<Task> planTasks(const std::vector<TensorDesc>& tensors, const std::vector<PreparedOp>& steps,
                            const Kernels& kernels, int64_t bandBytes) {
  return Planner(tensors, steps, kernels, bandBytes).plan();
}

}  // namespace fx::nn
