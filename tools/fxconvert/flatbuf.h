// A bounds-checked reader for FlatBuffer files. Every offset, vtable, vector
// and string is checked against the file before it is read; anything that
// points outside throws FormatError. Nothing is read by casting pointers, so
// unaligned or hostile data cannot fault.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace fxm {

struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FlatFile {
 public:
  // Every value copied out of the file (vector elements, string bytes) is
  // charged against one budget for the whole file. Per-vector limits are not
  // enough: any number of vector entries may point at the same table, so a
  // few kilobytes can name the same long shape or string millions of times.
  // An honest file stores each value once, so twice its size in elements,
  // plus slack for tiny files, is never reached by one.
  FlatFile(const uint8_t* data, size_t size)
      : data_(data), size_(size), budget_(size <= kMaxBudget / 2 - kSlack ? 2 * size + kSlack : kMaxBudget) {}
  size_t size() const { return size_; }
  const uint8_t* data() const { return data_; }

  // Takes n elements from the budget before they are decoded.
  void charge(size_t n, const char* what) const {
    if (n > budget_ - spent_)
      throw FormatError(std::string("malformed file: decoding ") + what + " exceeds the limit of " +
                        std::to_string(budget_) + " values for a file of " + std::to_string(size_) +
                        " bytes (its entries repeat the same data)");
    spent_ += n;
  }
  size_t spent() const { return spent_; }

  bool has(size_t pos, size_t len) const { return pos <= size_ && len <= size_ - pos; }
  void need(size_t pos, size_t len, const char* what) const {
    if (!has(pos, len)) throw FormatError(std::string("truncated or malformed file: ") + what + " lies outside the file");
  }
  template <typename T>
  T read(size_t pos, const char* what) const {
    need(pos, sizeof(T), what);
    T v;
    std::memcpy(&v, data_ + pos, sizeof(T));
    return v;
  }

 private:
  static constexpr size_t kSlack = size_t{1} << 16;
  static constexpr size_t kMaxBudget = size_t{1} << 32;
  const uint8_t* data_;
  size_t size_;
  size_t budget_;
  mutable size_t spent_ = 0;  // reading is const; the budget is bookkeeping
};

// A table: its position and its vtable, both checked on construction.
class Table {
 public:
  Table() = default;
  Table(const FlatFile* f, size_t pos, const char* what) : f_(f), pos_(pos) {
    const int32_t back = f->read<int32_t>(pos, what);
    const int64_t vt = static_cast<int64_t>(pos) - back;
    if (vt < 0) throw FormatError(std::string("malformed file: vtable of ") + what + " lies outside the file");
    vt_ = static_cast<size_t>(vt);
    vtSize_ = f->read<uint16_t>(vt_, what);
    tableSize_ = f->read<uint16_t>(vt_ + 2, what);
    if (vtSize_ < 4 || (vtSize_ & 1)) throw FormatError(std::string("malformed file: bad vtable in ") + what);
    f->need(vt_, vtSize_, what);
    f->need(pos_, tableSize_, what);
  }
  bool valid() const { return f_ != nullptr; }

  // Position of field `index`, or 0 when absent. The field must lie inside
  // the table's own bytes.
  size_t field(int index, size_t width) const {
    const size_t slot = 4 + 2 * static_cast<size_t>(index);
    if (!f_ || slot + 2 > vtSize_) return 0;
    const uint16_t off = f_->read<uint16_t>(vt_ + slot, "vtable");
    if (off == 0) return 0;
    if (off + width > tableSize_) throw FormatError("malformed file: field outside its table");
    return pos_ + off;
  }
  template <typename T>
  T scalar(int index, T fallback) const {
    const size_t p = field(index, sizeof(T));
    return p ? f_->read<T>(p, "field") : fallback;
  }
  // Target of an offset field, or 0 when absent.
  size_t target(int index, const char* what) const {
    const size_t p = field(index, 4);
    if (!p) return 0;
    const uint32_t rel = f_->read<uint32_t>(p, what);
    if (rel == 0 || !f_->has(p, rel)) throw FormatError(std::string("malformed file: ") + what + " lies outside the file");
    return p + rel;
  }
  Table table(int index, const char* what) const {
    const size_t t = target(index, what);
    return t ? Table(f_, t, what) : Table();
  }
  const FlatFile* file() const { return f_; }

 private:
  const FlatFile* f_ = nullptr;
  size_t pos_ = 0, vt_ = 0;
  uint16_t vtSize_ = 0, tableSize_ = 0;
};

// A vector of fixed-size elements, length checked against the file.
class Vec {
 public:
  Vec() = default;
  Vec(const FlatFile* f, size_t pos, size_t elemSize, const char* what) : f_(f), elem_(elemSize) {
    if (!pos) return;
    const uint32_t n = f->read<uint32_t>(pos, what);
    if (n > (f->size() / elemSize)) throw FormatError(std::string("malformed file: ") + what + " is longer than the file");
    f->need(pos + 4, static_cast<size_t>(n) * elemSize, what);
    begin_ = pos + 4;
    n_ = n;
  }
  static Vec of(const Table& t, int index, size_t elemSize, const char* what) {
    return t.valid() ? Vec(t.file(), t.target(index, what), elemSize, what) : Vec();
  }
  size_t size() const { return n_; }
  size_t pos(size_t i) const { return begin_ + i * elem_; }
  template <typename T>
  T at(size_t i) const {
    return f_->read<T>(pos(i), "vector element");
  }
  Table tableAt(size_t i, const char* what) const {
    const size_t p = pos(i);
    const uint32_t rel = f_->read<uint32_t>(p, what);
    if (rel == 0 || !f_->has(p, rel)) throw FormatError(std::string("malformed file: ") + what + " lies outside the file");
    return Table(f_, p + rel, what);
  }
  // A vector of bytes read as a string, charged to the file's budget.
  std::string str(const char* what) const {
    if (!n_) return std::string();
    f_->charge(n_, what);
    return std::string(reinterpret_cast<const char*>(f_->data() + begin_), n_);
  }

 private:
  const FlatFile* f_ = nullptr;
  size_t elem_ = 1, begin_ = 0, n_ = 0;
};

}  // namespace fxm
