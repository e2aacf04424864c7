// Sparse weights made dense at conversion: the TFLite sparsity format
// (traversal order, block map, dense and compressed dimensions) against a
// plain encoder written from the format's definition, and the refusals of
// descriptions that do not hold together.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/fxconvert/densify.h"

namespace {

using fxm::TfDimension;
using fxm::TfSparsity;

// A sparse layout: the tensor's dimensions, then block dimensions (blockMap
// names the dimension each splits, blockSize its size), visited in `order`;
// `sparse` per level (in traversal order).
struct Layout {
  const char* name;
  std::vector<int32_t> shape, order, blockMap, blockSize;
  std::vector<bool> sparse;
};

// Encodes a dense row-major tensor the way the format defines it: the
// levels are visited in traversal order; a dense level lists every index, a
// compressed level only the indices below which some value is not zero, and
// the values of the leaves reached are stored in visiting order.
class Encoder {
 public:
  // Gives each traversal level its extent. Block dimensions are numbered from rank upward, so d -
  // rank picks the block size. A tensor dimension that a block splits counts blocks rather than
  // elements. For "2x2 blocks" (6x8, order {0,1,2,3}, blockMap {0,1}, sizes {2,2}) the extents are
  // 3, 4, 2, 2.
  Encoder(const Layout& l, const std::vector<uint16_t>& dense) : l_(l), dense_(dense) {
    const size_t rank = l.shape.size();
    extent_.resize(l.order.size());
    for (size_t lv = 0; lv < l.order.size(); ++lv) {
      const size_t d = static_cast<size_t>(l.order[lv]);
      if (d >= rank) {
        extent_[lv] = l.blockSize[d - rank];
        continue;
      }
      extent_[lv] = l.shape[d];
      for (size_t j = 0; j < l.blockMap.size(); ++j)
        if (static_cast<size_t>(l.blockMap[j]) == d) extent_[lv] = l.shape[d] / l.blockSize[j];
    }
  }

  // Returns the sparsity description and fills values with the stored leaves. Each compressed
  // level's segments start at {0}, and walk appends one run end per visit.
  TfSparsity encode(std::vector<uint16_t>& values) {
    TfSparsity s;
    s.traversalOrder = l_.order;
    s.blockMap = l_.blockMap;
    s.dims.resize(l_.order.size());
    for (size_t lv = 0; lv < s.dims.size(); ++lv) {
      s.dims[lv].sparse = l_.sparse[lv];
      s.dims[lv].denseSize = extent_[lv];
      if (l_.sparse[lv]) s.dims[lv].segments = {0};
    }
    // Sizes idx_ to the expanded dimensions and resets each one to zero. Clearing values lets
    // encode be called again without stale leaves.
    idx_.assign(l_.order.size(), 0);
    values.clear();
    walk(0, s, values);
    return s;
  }

 private:
  // Both members are references, so the Layout and the dense tensor must outlive the Encoder.
  const Layout& l_;
  const std::vector<uint16_t>& dense_;
  std::vector<int32_t> extent_, idx_;  // idx_ by expanded dimension

  // Maps the current expanded indices to a row-major offset. Each blocked dimension becomes block
  // index times block size plus the inner index. For 2x2 blocks with idx_ {1,2,1,0}, the row is
  // 1*2+1=3 and the column is 2*2+0=4, giving 3*8+4=28.
  size_t flat() const {
    const size_t rank = l_.shape.size();
    size_t f = 0;
    for (size_t d = 0; d < rank; ++d) {
      int32_t i = idx_[d];
      for (size_t j = 0; j < l_.blockMap.size(); ++j)
        if (static_cast<size_t>(l_.blockMap[j]) == d) i = i * l_.blockSize[j] + idx_[rank + j];
      f = f * static_cast<size_t>(l_.shape[d]) + static_cast<size_t>(i);
    }
    return f;
  }
  // Reports whether any leaf below the current prefix is not zero. It overwrites idx_ for the
  // deeper levels it scans.
  bool anyNonZero(size_t level) {
    if (level == l_.order.size()) return dense_[flat()] != 0;
    const size_t d = static_cast<size_t>(l_.order[level]);
    for (int32_t i = 0; i < extent_[level]; ++i) {
      idx_[d] = i;
      if (anyNonZero(level + 1)) return true;
    }
    return false;
  }
  // Recursive visit in traversal order. At the last level past the leaves, the element is appended
  // to values.
  void walk(size_t level, TfSparsity& s, std::vector<uint16_t>& values) {
    if (level == l_.order.size()) {
      values.push_back(dense_[flat()]);
      return;
    }
    const size_t d = static_cast<size_t>(l_.order[level]);
    for (int32_t i = 0; i < extent_[level]; ++i) {
      idx_[d] = i;
      if (l_.sparse[level]) {
        // A compressed level drops an index whose whole subtree is zero. A dense level below a
        // kept index still stores its zeros.
        if (!anyNonZero(level + 1)) continue;
        idx_[d] = i;
        s.dims[level].indices.push_back(i);
      }
      walk(level + 1, s, values);
      idx_[d] = i;
    }
    // Records the end of this visit's run of indices, one entry per parent position reached. In
    // the literal test, the two dense rows visit the column level twice, giving segments {0,2,3}.
    if (l_.sparse[level]) s.dims[level].segments.push_back(static_cast<int32_t>(s.dims[level].indices.size()));
  }
};

const std::vector<Layout>& layouts() {
  // Built once and returned by reference, so callers may keep references into it. In "blocks
  // visited out of order", dimension 2 splits dimension 1 by 3 and dimension 3 splits dimension 0
  // by 2, so the level extents are 2, 2, 2, 3.
  static const std::vector<Layout> l = {
      {"rows, compressed columns", {5, 7}, {0, 1}, {}, {}, {false, true}},
      {"columns first", {5, 7}, {1, 0}, {}, {}, {false, true}},
      {"both compressed", {4, 6}, {0, 1}, {}, {}, {true, true}},
      {"all dense", {3, 4}, {0, 1}, {}, {}, {false, false}},
      {"conv filter, compressed output channels", {6, 3, 3, 5}, {0, 1, 2, 3}, {}, {}, {true, false, false, false}},
      {"conv filter, 1x4 blocks of input channels", {6, 1, 1, 16}, {0, 1, 2, 3, 4}, {3}, {4},
       {false, false, false, true, false}},
      {"2x2 blocks", {6, 8}, {0, 1, 2, 3}, {0, 1}, {2, 2}, {false, true, false, false}},
      {"blocks visited out of order", {4, 6}, {1, 0, 3, 2}, {1, 0}, {3, 2}, {false, true, false, false}},
      {"three compressed levels", {3, 4, 5}, {2, 0, 1}, {}, {}, {true, true, true}},
  };
  return l;
}

// Nonzero draws come from 1..0xFFFF, so zeros appear only through the Bernoulli draw. A rate of
// 1.0 gives an all-zero tensor, which leaves every compressed level empty.
std::vector<uint16_t> randomTensor(const std::vector<int32_t>& shape, std::mt19937& rng, double zeros) {
  size_t n = 1;
  for (int32_t d : shape) n *= static_cast<size_t>(d);
  std::bernoulli_distribution zero(zeros);
  std::uniform_int_distribution<int> word(1, 0xFFFF);
  std::vector<uint16_t> v(n);
  for (uint16_t& x : v) x = zero(rng) ? 0 : static_cast<uint16_t>(word(rng));
  return v;
}

TEST(Densify, ALiteralCompressedMatrix) {
  // [[1 0 2]
  //  [0 0 3]]: rows dense, columns compressed.
  TfSparsity s;
  s.traversalOrder = {0, 1};
  // The fields are sparse, dense size, segments, indices. Row 0 owns indices[0..2), columns 0 and
  // 2; row 1 owns indices[2..3), column 2.
  s.dims = {TfDimension{false, 2, {}, {}}, TfDimension{true, 3, {0, 2, 3}, {0, 2, 2}}};
  std::vector<uint16_t> dense;
  std::string error;
  // densify takes the shape, the description and the stored values, and writes the row-major
  // tensor. It returns false with a message on refusal.
  ASSERT_TRUE(fxm::densify({2, 3}, s, {1, 2, 3}, dense, error)) << error;
  EXPECT_EQ(dense, (std::vector<uint16_t>{1, 0, 2, 0, 0, 3}));
}

TEST(Densify, EveryLayoutGivesBackTheTensor) {
  // A fixed seed keeps failures reproducible. The shared generator gives each layout and zero rate
  // its own tensor.
  std::mt19937 rng(5);
  for (const Layout& l : layouts()) {
    for (const double zeros : {0.0, 0.6, 0.95, 1.0}) {
      // Names the layout and zero rate in any failure message.
      SCOPED_TRACE(std::string(l.name) + ", zeros " + std::to_string(zeros));
      const std::vector<uint16_t> tensor = randomTensor(l.shape, rng, zeros);
      std::vector<uint16_t> values;
      Encoder enc(l, tensor);
      const TfSparsity s = enc.encode(values);
      std::vector<uint16_t> dense;
      std::string error;
      ASSERT_TRUE(fxm::densify(l.shape, s, values, dense, error)) << error;
      EXPECT_EQ(dense, tensor);
    }
  }
}

// Each row spoils one part of a valid description (2x2 blocks of a 6x8
// tensor, the block rows compressed); every one must be refused, never read
// outside what it was given.
TEST(Densify, RefusesInconsistentDescriptions) {
  std::mt19937 rng(8);
  // The name check makes a reordering of the layout table fail here rather than spoil the wrong
  // description.
  const Layout& l = layouts()[6];
  ASSERT_EQ(std::string(l.name), "2x2 blocks");
  const std::vector<uint16_t> tensor = randomTensor(l.shape, rng, 0.5);
  std::vector<uint16_t> good;
  Encoder enc(l, tensor);
  const TfSparsity base = enc.encode(good);
  // At least two block-row indices are needed because spoils read indices[1] and swap segments[1]
  // and segments[2]. With three block rows, segments has four entries.
  ASSERT_GE(base.dims[1].indices.size(), 2u);
  struct Spoil {
    const char* what;
    std::vector<int32_t> shape;
    // Captureless lambdas convert to this plain function pointer.
    void (*change)(TfSparsity&, std::vector<uint16_t>&);
  };
  const std::vector<Spoil> spoils = {
      {"one value too few", {6, 8}, [](TfSparsity&, std::vector<uint16_t>& v) { v.pop_back(); }},
      {"one value too many", {6, 8}, [](TfSparsity&, std::vector<uint16_t>& v) { v.push_back(1); }},
      {"index past the extent", {6, 8}, [](TfSparsity& s, std::vector<uint16_t>&) { s.dims[1].indices.back() = 4; }},
      {"negative index", {6, 8}, [](TfSparsity& s, std::vector<uint16_t>&) { s.dims[1].indices[0] = -1; }},
      {"index repeated", {6, 8},
       [](TfSparsity& s, std::vector<uint16_t>&) { s.dims[1].indices[1] = s.dims[1].indices[0]; }},
      {"segments decrease", {6, 8},
       [](TfSparsity& s, std::vector<uint16_t>&) { std::swap(s.dims[1].segments[1], s.dims[1].segments[2]); }},
      {"segments too short", {6, 8}, [](TfSparsity& s, std::vector<uint16_t>&) { s.dims[1].segments.pop_back(); }},
      {"segments end past the indices", {6, 8},
       [](TfSparsity& s, std::vector<uint16_t>&) { s.dims[1].segments.back() += 1; }},
      {"segments start elsewhere", {6, 8}, [](TfSparsity& s, std::vector<uint16_t>&) { s.dims[1].segments[0] = 1; }},
      {"traversal order repeats", {6, 8}, [](TfSparsity& s, std::vector<uint16_t>&) { s.traversalOrder[1] = 0; }},
      {"traversal order out of range", {6, 8}, [](TfSparsity& s, std::vector<uint16_t>&) { s.traversalOrder[3] = 4; }},
      {"metadata missing", {6, 8}, [](TfSparsity& s, std::vector<uint16_t>&) { s.dims.pop_back(); }},
      {"block map names a dimension twice", {6, 8}, [](TfSparsity& s, std::vector<uint16_t>&) { s.blockMap[1] = 0; }},
      {"block map out of range", {6, 8}, [](TfSparsity& s, std::vector<uint16_t>&) { s.blockMap[1] = 2; }},
      {"block does not divide", {7, 8}, [](TfSparsity&, std::vector<uint16_t>&) {}},
      {"zero block", {6, 8}, [](TfSparsity& s, std::vector<uint16_t>&) { s.dims[3].denseSize = 0; }},
      {"dense size disagrees", {6, 8}, [](TfSparsity& s, std::vector<uint16_t>&) { s.dims[0].denseSize = 4; }},
      {"negative dimension", {-6, 8}, [](TfSparsity&, std::vector<uint16_t>&) {}},
  };
  // Each spoil starts from fresh copies of base and good, so changes never accumulate.
  for (const Spoil& sp : spoils) {
    SCOPED_TRACE(sp.what);
    TfSparsity s = base;
    std::vector<uint16_t> values = good;
    sp.change(s, values);
    std::vector<uint16_t> dense;
    std::string error;
    EXPECT_FALSE(fxm::densify(sp.shape, s, values, dense, error));
    // A refusal must also explain itself.
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
