// A runnable model: per-tensor buffers and ops prepared once at load.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nn/kernel.h"
#include "nn/model.h"
#include "nn/prepared_op.h"
#include "nn/tensor_store.h"

namespace fx {

class Net {
 public:
  Net();

  // Builds the instance from the tables, replacing whatever was loaded.
  // Returns true. Throws std::bad_alloc or std::length_error when memory or
  // a weight count runs out of range, and std::invalid_argument for a table
  // the kernels could not run safely; the instance is then empty.
  bool load(const ModelDesc& model);
  bool loaded() const { return !steps.empty(); }

  float* input() { return buffers[static_cast<size_t>(inputId)]; }
  // Runs every op in table order. Allocates nothing; does nothing when empty.
  // Runs under round-to-nearest with subnormals kept whatever the calling
  // thread's floating-point settings, and restores them afterwards. With
  // `cancel`, stops between two ops once it reads true and returns false:
  // the outputs are then not the input's. Returns true when every op ran.
  bool run(const std::atomic<bool>* cancel = nullptr);
  // One op of the table (for profiling); run() is every step in order. An
  // activation whose values the op before it writes in its own sweep does
  // nothing of its own.
  void runStep(size_t i);
  size_t stepCount() const { return steps.size(); }
  // Output k of the table (0 .. outputCount() - 1); any other k, the first
  // (so output(1) of a one-output model is its only output).
  const float* output(int k) const { return buffers[static_cast<size_t>(outputTensor(k))]; }
  int32_t outputCount() const { return static_cast<int32_t>(outputIds.size()); }
  TensorDesc shape(int32_t id) const { return tensorDescs[static_cast<size_t>(id)]; }
  int32_t tensorCount() const { return static_cast<int32_t>(tensorDescs.size()); }
  int32_t inputTensor() const { return inputId; }
  int32_t outputTensor(int k) const {
    return k >= 0 && static_cast<size_t>(k) < outputIds.size() ? outputIds[static_cast<size_t>(k)] : outputIds[0];
  }
  const float* buffer(int32_t id) const { return buffers[static_cast<size_t>(id)]; }

  // Selects the kernel build (the widest the CPU has by default). Every build
  // gives identical results; this exists for tests and benchmarks.
  bool useIsa(nn::Isa isa);
  nn::Isa isa() const { return isa_; }

 private:
  void step(size_t i);
  // Which activation steps the selected build writes in their producer's sweep.
  void planSweeps();

  std::vector<TensorDesc> tensorDescs;
  nn::TensorStore buffers;
  std::vector<PreparedOp> steps;
  int32_t inputId = 0;
  std::vector<int32_t> outputIds{0};
  nn::Isa isa_;
  const nn::Kernels* kernels_;
};

}  // namespace fx
