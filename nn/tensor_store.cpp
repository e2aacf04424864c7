#include "nn/tensor_store.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "nn/tensor.h"

namespace fx::nn {
namespace {
constexpr size_t kLine = 64;
constexpr size_t kHugePage = size_t{2} << 20;
size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }
}  // namespace

TensorStore::TensorStore(const std::vector<TensorDesc>& tensors) {
  std::vector<size_t> offsets(tensors.size());
  size_t total = 0;
  for (size_t i = 0; i < tensors.size(); ++i) {
    offsets[i] = total;
    // Element counts are bounded by checkModel (kMaxElements each), so the
    // sum cannot overflow for any table of a realistic tensor count.
    total += roundUp(static_cast<size_t>(elementCount(tensors[i])) * sizeof(float), kLine);
  }
  const size_t used = roundUp(total > 0 ? total : kLine, kHugePage);
  buffers_.resize(tensors.size());
  // From the allocator, so that whoever counts a library's heap sees it.
  char* base = static_cast<char*>(::operator new(used, std::align_val_t{kHugePage}));
  block_ = base;
#if defined(__linux__)
  madvise(base, used, MADV_HUGEPAGE);  // a hint: without it the pages are small
#endif
  std::memset(base, 0, total);         // the pages are taken now, not during the first run
  for (size_t i = 0; i < tensors.size(); ++i) buffers_[i] = reinterpret_cast<float*>(base + offsets[i]);
}

TensorStore::~TensorStore() { release(); }

TensorStore::TensorStore(TensorStore&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)), buffers_(std::move(other.buffers_)) {
  other.buffers_.clear();
}

TensorStore& TensorStore::operator=(TensorStore&& other) noexcept {
  if (this != &other) {
    release();
    block_ = std::exchange(other.block_, nullptr);
    buffers_ = std::move(other.buffers_);
    other.buffers_.clear();
  }
  return *this;
}

void TensorStore::release() {
  if (block_) ::operator delete(block_, std::align_val_t{kHugePage});
  block_ = nullptr;
  buffers_.clear();
}

}  // namespace fx::nn
