// One of our model tables as an XNNPACK runtime (Debian's libxnnpack-dev):
// the same graph, weights and shapes, one thread. For bench_nn's
// side-by-side; built only where the package is installed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "nn/model.h"

namespace fxbench {

class XnnGraph {
 public:
  // Builds the runtime; on failure loaded() is false and error() says why.
  explicit XnnGraph(const fx::ModelDesc& model);
  ~XnnGraph();
  XnnGraph(const XnnGraph&) = delete;
  XnnGraph& operator=(const XnnGraph&) = delete;

  bool loaded() const { return runtime_ != nullptr; }
  const std::string& error() const { return error_; }
  float* input() { return bufs_[static_cast<size_t>(model_.inputId)].data(); }
  // Runs the graph; then output(k) holds what fx::Net::output(k) would.
  bool run();
  const float* output(int k) const {
    const int32_t id = k < 0 || k >= model_.outputCount ? model_.outputId
                       : model_.outputIds                  ? model_.outputIds[k]
                       : k == 0                            ? model_.outputId
                                                           : model_.outputId2;
    return bufs_[static_cast<size_t>(id)].data();
  }

 private:
  bool build();

  fx::ModelDesc model_;
  std::string error_;
  void* subgraph_ = nullptr;
  void* runtime_ = nullptr;
  // Our buffers for the tensors that cross the runtime's boundary: the
  // input, the outputs, and what the ops after the runtime read and write
  // (XNNPACK of 2022 has no Concat: trailing Concat ops run here).
  std::vector<std::vector<float>> bufs_;
  std::vector<int32_t> tailOps_;
  std::vector<std::vector<float>> weights_;  // must outlive the runtime
};

}  // namespace fxbench
