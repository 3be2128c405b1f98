// The values one cell of a map takes over a lot, as counts of each distinct
// value, for its median: a small open-addressed table rather than a tree,
// since a page keeps 1,326 of them and adds to each for every module. Past
// kMaxDistinct distinct values (a lot made to have them), the values are
// grouped to fewer significant digits, one fewer each time, and grouped()
// says to how many.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "model/value_counts.h"

namespace otptool {

class cell_counts {
 public:
  static constexpr size_t kMaxDistinct = 256;

  void add(float v) {
    if (!std::isfinite(v))
      return;
    if (slots_.empty())
      slots_.resize(kSlots);
    ++size_;
    if (!insert(grouped_to_digits(v, digits_), 1))
      return;
    while (distinct_ > kMaxDistinct && digits_ != 1) {
      digits_ = digits_ == 0 ? 4 : digits_ - 1;
      std::vector<slot> held;
      held.swap(slots_);
      slots_.resize(kSlots);
      distinct_ = 0;
      for (const slot& s : held) {
        if (s.count != 0)
          insert(grouped_to_digits(std::bit_cast<float>(s.bits), digits_), s.count);
      }
    }
  }

  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  int grouped() const { return digits_; }

  // As the median of every value added (of the grouped values once grouped).
  double median() const {
    std::vector<std::pair<float, uint64_t>> sorted;
    for (const slot& s : slots_) {
      if (s.count != 0)
        sorted.emplace_back(std::bit_cast<float>(s.bits), s.count);
    }
    std::sort(sorted.begin(), sorted.end());
    auto at_rank = [&](uint64_t at) {
      for (const auto& [value, count] : sorted) {
        if (at < count)
          return value;
        at -= count;
      }
      return sorted.back().first;
    };
    return size_ % 2 ? at_rank(size_ / 2)
                     : (static_cast<double>(at_rank(size_ / 2 - 1)) + at_rank(size_ / 2)) / 2;
  }

 private:
  // Twice the distinct values held at most: the table is never more than
  // half full.
  static constexpr size_t kSlots = 2 * kMaxDistinct;
  struct slot {
    uint32_t bits = 0;
    uint32_t count = 0;  // 0: empty
  };

  // Counts `count` more of `v`; whether it is a value not held before.
  bool insert(float v, uint32_t count) {
    const uint32_t bits = std::bit_cast<uint32_t>(v == 0 ? 0.0f : v);
    size_t at = (bits * 0x9E3779B1u) >> (32 - std::countr_zero(kSlots));
    while (slots_[at].count != 0 && slots_[at].bits != bits)
      at = (at + 1) & (kSlots - 1);
    const bool fresh = slots_[at].count == 0;
    slots_[at].bits = bits;
    slots_[at].count += count;
    distinct_ += fresh;
    return fresh;
  }

  std::vector<slot> slots_;
  size_t distinct_ = 0;
  uint64_t size_ = 0;
  int digits_ = 0;
};

}  // namespace otptool
