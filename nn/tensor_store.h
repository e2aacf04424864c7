// The buffers of a model's tensors: one block of memory, each tensor in its
// own region starting on a cache line, no two regions overlapping. The block
// starts on a 2 MB boundary and asks the system for 2 MB pages, so that a
// network's tens of megabytes of tensors need a few dozen address
// translations rather than thousands.
#pragma once
#include <cstddef>
#include <vector>

#include "nn/model.h"

namespace fx::nn {

class TensorStore {
 public:
  TensorStore() = default;
  // Zero-filled buffers for every tensor; throws std::bad_alloc when the
  // memory cannot be had.
  explicit TensorStore(const std::vector<TensorDesc>& tensors);
  ~TensorStore();
  TensorStore(TensorStore&& other) noexcept;
  TensorStore& operator=(TensorStore&& other) noexcept;
  TensorStore(const TensorStore&) = delete;
  TensorStore& operator=(const TensorStore&) = delete;

  float* operator[](size_t i) const { return buffers_[i]; }
  size_t size() const { return buffers_.size(); }

 private:
  void release();

  void* block_ = nullptr;
  std::vector<float*> buffers_;
};

}  // namespace fx::nn
