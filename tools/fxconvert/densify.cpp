/*
 * Expands a TFLite sparse tensor description into dense row-major values. Densifier::run first
 * validates the whole description: the traversal order as a permutation, the block map, each dense
 * level's size and each compressed level's segments and indices. It also records every level's
 * extent, and only afterwards does walk recurse level by level, visiting stored values in
 * traversal order and writing each at its row-major offset. Any inconsistency throws Invalid,
 * which densify turns into false with the message and an empty result.
 */
#include "tools/fxconvert/densify.h"

#include <stdexcept>

namespace fxm {
namespace {

// Only this type is caught by densify; other exceptions, such as failed allocations, still
// propagate.
struct Invalid : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// 2^28 values, 512 MiB of uint16_t, caps both the dense size and the number of stored positions at
// any level.
constexpr int64_t kMaxValues = int64_t{1} << 28;

class Densifier {
 public:
  Densifier(const std::vector<int32_t>& shape, const TfSparsity& s, const std::vector<uint16_t>& values,
            std::vector<uint16_t>& dense)
      : shape_(shape), s_(s), values_(values), dense_(dense) {}

  void run() {
    const size_t rank = shape_.size(), blocks = s_.blockMap.size(), levels = rank + blocks;
    // Rank 1 to 8, with at most one block per tensor dimension; the expanded dimensions are the
    // tensor's followed by one per block.
    if (rank < 1 || rank > 8 || blocks > rank) throw Invalid("rank or block count out of range");
    if (s_.traversalOrder.size() != levels || s_.dims.size() != levels)
      throw Invalid("traversal order or dimension metadata do not cover every dimension");
    // Checked after every factor, so the product cannot overflow before it is refused; a zero
    // dimension makes it 0.
    int64_t total = 1;
    for (int32_t d : shape_) {
      if (d < 0) throw Invalid("negative dimension");
      total *= d;
      if (total > kMaxValues) throw Invalid("tensor too large");
    }
    // Which level visits each expanded dimension (tensor dimensions, then
    // block dimensions).
    std::vector<int> levelOf(levels, -1);
    // levelOf is the inverse of traversalOrder; a dimension seen twice is caught because its slot
    // is already set.
    for (size_t l = 0; l < levels; ++l) {
      const int32_t d = s_.traversalOrder[l];
      if (d < 0 || static_cast<size_t>(d) >= levels || levelOf[static_cast<size_t>(d)] >= 0)
        throw Invalid("traversal order is not a permutation");
      levelOf[static_cast<size_t>(d)] = static_cast<int>(l);
    }
    // Block dimension j splits tensor dimension blockMap[j] into
    // shape / size blocks of size values; its size is its level's dense size.
    blockOf_.assign(rank, -1);
    blockSize_.assign(blocks, 1);
    for (size_t j = 0; j < blocks; ++j) {
      const int32_t d = s_.blockMap[j];
      if (d < 0 || static_cast<size_t>(d) >= rank || blockOf_[static_cast<size_t>(d)] >= 0)
        throw Invalid("block map names a dimension twice or out of range");
      // Block dimension j is expanded dimension rank + j. With shape {8, 6}, blockMap {1} and
      // dense size 3, dimension 1 becomes 2 blocks of 3.
      const int32_t size = s_.dims[static_cast<size_t>(levelOf[rank + j])].denseSize;
      if (size < 1 || shape_[static_cast<size_t>(d)] % size) throw Invalid("block size does not divide its dimension");
      blockOf_[static_cast<size_t>(d)] = static_cast<int32_t>(j);
      blockSize_[j] = size;
    }
    // Extent of each level, and how many positions each level holds: the
    // segments of a compressed level have one entry per position before it.
    extent_.resize(levels);
    int64_t positions = 1;
    for (size_t l = 0; l < levels; ++l) {
      const size_t d = static_cast<size_t>(s_.traversalOrder[l]);
      // In the example above the three levels, in dimension order, get extents 8, 2 and 3.
      const int32_t e = d < rank ? (blockOf_[d] >= 0 ? shape_[d] / blockSize_[static_cast<size_t>(blockOf_[d])]
                                                     : shape_[d])
                                 : blockSize_[d - rank];
      extent_[l] = e;
      const TfDimension& m = s_.dims[l];
      if (!m.sparse) {
        if (m.denseSize != e) throw Invalid("a dense dimension's size disagrees with the shape");
        positions *= e;
        if (positions > kMaxValues) throw Invalid("too many stored values");
        continue;
      }
      // A compressed level holds positions + 1 segment bounds starting at 0; position p's children
      // are indices[segments[p]] up to indices[segments[p + 1]].
      if (m.segments.size() != static_cast<size_t>(positions) + 1 || m.segments[0] != 0)
        throw Invalid("array segments do not match the positions of the dimensions before");
      for (size_t p = 0; p < static_cast<size_t>(positions); ++p) {
        const int32_t a = m.segments[p], b = m.segments[p + 1];
        if (b < a) throw Invalid("array segments decrease");
        for (int32_t i = a; i < b; ++i) {
          // Inside the loop, so an empty segment needs no indices at all.
          if (static_cast<size_t>(b) > m.indices.size()) throw Invalid("array segments run past the indices");
          if (m.indices[static_cast<size_t>(i)] < 0 || m.indices[static_cast<size_t>(i)] >= e)
            throw Invalid("array index out of range");
          // Strictly increasing indices also exclude a repeated index within one segment.
          if (i > a && m.indices[static_cast<size_t>(i)] <= m.indices[static_cast<size_t>(i) - 1])
            throw Invalid("array indices of a segment are not increasing");
        }
      }
      if (static_cast<size_t>(m.segments.back()) != m.indices.size())
        throw Invalid("array segments do not end with the indices");
      // The next level's positions are this level's stored entries.
      positions = m.segments.back();
    }
    // After the last level, positions counts the leaves walk will visit, so each leaf has exactly
    // one value.
    if (positions != static_cast<int64_t>(values_.size()))
      throw Invalid("the tensor stores " + std::to_string(values_.size()) + " values where its description has " +
                    std::to_string(positions));
    // Every dense cell walk never reaches stays 0.
    dense_.assign(static_cast<size_t>(total), 0);
    index_.assign(levels, 0);
    next_ = 0;
    walk(0, 0);
  }

 private:
  const std::vector<int32_t>& shape_;
  const TfSparsity& s_;
  const std::vector<uint16_t>& values_;
  std::vector<uint16_t>& dense_;
  std::vector<int32_t> blockOf_, blockSize_, extent_;
  std::vector<int32_t> index_;  // per expanded dimension
  size_t next_ = 0;

  // position numbers the current node among its level's nodes: a dense level maps it to position *
  // extent + i, a compressed level to its entry k. This is how the next compressed level's
  // segments are indexed.
  void walk(size_t level, int64_t position) {
    const size_t rank = shape_.size();
    // At a leaf a blocked dimension's index is block * size + offset; with shape {8, 6}, one block
    // of 3 on dimension 1 and index_ = {5, 1, 2}, dimension 1 becomes 1 * 3 + 2 = 5 and flat = 5 *
    // 6 + 5 = 35.
    if (level == s_.dims.size()) {
      int64_t flat = 0;
      for (size_t d = 0; d < rank; ++d) {
        int64_t i = index_[d];
        if (blockOf_[d] >= 0) {
          const size_t j = static_cast<size_t>(blockOf_[d]);
          i = i * blockSize_[j] + index_[rank + j];
        }
        flat = flat * shape_[d] + i;
      }
      // Every index is below its extent, so flat stays below the dense size; recursion depth is at
      // most 16 levels.
      dense_[static_cast<size_t>(flat)] = values_[next_++];
      return;
    }
    const size_t d = static_cast<size_t>(s_.traversalOrder[level]);
    const TfDimension& m = s_.dims[level];
    if (!m.sparse) {
      for (int32_t i = 0; i < extent_[level]; ++i) {
        index_[d] = i;
        walk(level + 1, position * extent_[level] + i);
      }
      return;
    }
    for (int32_t k = m.segments[static_cast<size_t>(position)]; k < m.segments[static_cast<size_t>(position) + 1]; ++k) {
      index_[d] = m.indices[static_cast<size_t>(k)];
      walk(level + 1, k);
    }
  }
};

}  // namespace

bool densify(const std::vector<int32_t>& shape, const TfSparsity& sparsity, const std::vector<uint16_t>& values,
             std::vector<uint16_t>& dense, std::string& error) {
  try {
    Densifier(shape, sparsity, values, dense).run();
  } catch (const Invalid& e) {
    error = e.what();
    // Cleared so a failed call never leaves partly written values behind.
    dense.clear();
    return false;
  }
  return true;
}

}  // namespace fxm
