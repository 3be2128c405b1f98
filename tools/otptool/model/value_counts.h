// A metric's values over a lot, held as counts of each distinct value: the
// median, the quartiles, the range and any histogram come out as exactly as
// from every value kept, in memory bounded however large the lot. Should a
// lot hold more than its most distinct values (kMaxDistinct unless told
// fewer; only images made to have them reach it), the values are grouped
// to fewer significant digits, one digit fewer each time, and grouped()
// says to how many.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace otptool {

// `v` to `digits` significant digits (as printf's %e rounds it); 0: as it is.
inline float grouped_to_digits(float v, int digits) {
  if (digits == 0 || v == 0)
    return v;
  char text[32];
  std::snprintf(text, sizeof text, "%.*e", digits - 1, static_cast<double>(v));
  return std::strtof(text, nullptr);
}

class value_counts {
 public:
  static constexpr size_t kMaxDistinct = size_t{1} << 17;

  explicit value_counts(size_t max_distinct = kMaxDistinct) : max_distinct_(max_distinct) {}

  void add(float v) {
    if (!std::isfinite(v))
      return;
    ++counts_[grouped_to_digits(v, digits_)];
    ++size_;
    while (counts_.size() > max_distinct_ && digits_ != 1) {
      digits_ = digits_ == 0 ? 4 : digits_ - 1;
      std::map<float, uint64_t> fewer;
      for (const auto& [value, count] : counts_)
        fewer[grouped_to_digits(value, digits_)] += count;
      counts_ = std::move(fewer);
    }
  }

  uint64_t size() const { return size_; }
  size_t max_distinct() const { return max_distinct_; }
  bool empty() const { return size_ == 0; }
  float min() const { return counts_.begin()->first; }
  float max() const { return counts_.rbegin()->first; }
  // The value of rank `at` (from 0) in ascending order.
  float at_rank(uint64_t at) const {
    for (const auto& [value, count] : counts_) {
      if (at < count)
        return value;
      at -= count;
    }
    return max();
  }
  double median() const {
    return size_ % 2 ? at_rank(size_ / 2)
                     : (static_cast<double>(at_rank(size_ / 2 - 1)) + at_rank(size_ / 2)) / 2;
  }
  // Each distinct value with its count, ascending.
  const std::map<float, uint64_t>& counts() const { return counts_; }
  // 0 while every value is held as it is; else the significant digits the
  // values are grouped to.
  int grouped() const { return digits_; }

 private:
  std::map<float, uint64_t> counts_;
  size_t max_distinct_;
  uint64_t size_ = 0;
  int digits_ = 0;
};

}  // namespace otptool
