// Strings kept end to end in one buffer, each under the index it was added
// with, indexes ascending: a lot's names at about the bytes of the names
// and 8 bytes each (16 where the indexes have gaps), where a string of its
// own costs 32 and an allocation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace otptool {

class string_table {
 public:
  // Adds `s` under `index`, which is above every index added before.
  void add(size_t index, std::string_view s) {
    if (dense_ && index != ends_.size()) {
      // The first gap: every index added so far was its place.
      dense_ = false;
      indexes_.reserve(ends_.capacity());
      for (size_t k = 0; k < ends_.size(); ++k)
        indexes_.push_back(k);
    }
    if (!dense_)
      indexes_.push_back(index);
    text_.append(s);
    ends_.push_back(text_.size());
  }
  // Adds `s` under the next index.
  void push_back(std::string_view s) { add(size() == 0 ? 0 : last_index() + 1, s); }

  // Room for `more` strings of about `bytes` in all.
  void reserve(size_t more, size_t bytes) {
    ends_.reserve(ends_.size() + more);
    text_.reserve(text_.size() + bytes);
  }

  size_t size() const { return ends_.size(); }
  // The k-th string added.
  std::string_view operator[](size_t k) const {
    const size_t from = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(text_).substr(from, ends_[k] - from);
  }
  // The string added under `index`, if one was.
  std::optional<std::string_view> at(size_t index) const {
    if (dense_)
      return index < size() ? std::optional((*this)[index]) : std::nullopt;
    const auto k = std::lower_bound(indexes_.begin(), indexes_.end(), index);
    if (k == indexes_.end() || *k != index)
      return std::nullopt;
    return (*this)[static_cast<size_t>(k - indexes_.begin())];
  }

 private:
  size_t last_index() const { return dense_ ? size() - 1 : indexes_.back(); }

  std::string text_;
  std::vector<uint64_t> ends_;     // where each string ends in text_
  bool dense_ = true;              // each string's index is its place
  std::vector<uint64_t> indexes_;  // else each string's index
};

}  // namespace otptool
