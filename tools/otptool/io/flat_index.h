// Keys to the index each was first met at, for the millions of keys a long
// lot meets (a file's identity, a calibration's digest): open addressing
// over slots of the key and a 32-bit index, probed in triangular steps, in
// one array kept at most seven eighths full, with no allocation of a key's
// own: a slot of 16 bytes (a key of 12 or, aligned to 8, of 8) costs 18 to
// 37 bytes a key, 55 at most while the array grows, unless it is reserved
// (a node map spends about 56, and an allocation).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace otptool {

// `Hash` spreads a key's bits over a 64-bit value; `Key` compares with ==.
template <class Key, class Hash>
class flat_index {
 public:
  // The largest index a key can be given.
  static constexpr uint32_t kMostIndex = UINT32_MAX - 1;

  // The index `key` was first met at; or, met now for the first time, none,
  // and `index` (at most kMostIndex) kept for it.
  std::optional<uint32_t> first_or_add(const Key& key, uint32_t index) {
    if (8 * (used_ + 1) > 7 * slots_.size())
      grow(std::max<size_t>(64, 2 * slots_.size()));
    slot& s = slots_[place(slots_, key)];
    if (s.index_plus_one != 0)
      return s.index_plus_one - 1;
    s = {key, index + 1};
    ++used_;
    return std::nullopt;
  }

  std::optional<uint32_t> find(const Key& key) const {
    if (slots_.empty())
      return std::nullopt;
    const slot& s = slots_[place(slots_, key)];
    if (s.index_plus_one == 0)
      return std::nullopt;
    return s.index_plus_one - 1;
  }

  size_t size() const { return used_; }

  // Room for `n` keys in all, made at once.
  void reserve(size_t n) {
    size_t slots = std::max<size_t>(64, slots_.size());
    while (8 * n > 7 * slots)
      slots *= 2;
    if (slots > slots_.size())
      grow(slots);
  }

 private:
  struct slot {
    Key key{};
    uint32_t index_plus_one = 0;  // 0: empty
  };

  // The slot that holds `key`, or the empty one where it would go.
  static size_t place(const std::vector<slot>& slots, const Key& key) {
    const size_t mask = slots.size() - 1;
    // Steps of 1, 2, 3, ...: over a power of two of slots they meet each.
    size_t step = 0;
    for (size_t at = static_cast<size_t>(Hash{}(key)) & mask;; at = (at + ++step) & mask) {
      if (slots[at].index_plus_one == 0 || slots[at].key == key)
        return at;
    }
  }

  void grow(size_t slots) {
    std::vector<slot> bigger(slots);
    for (const slot& s : slots_) {
      if (s.index_plus_one != 0)
        bigger[place(bigger, s.key)] = s;
    }
    slots_.swap(bigger);
  }

  std::vector<slot> slots_;  // a power of two of them
  size_t used_ = 0;
};

// A 64-bit key's bits spread (the finalizer of MurmurHash3), so that keys
// that differ in a few low or high bits land apart.
inline uint64_t spread_bits(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return k;
}

}  // namespace otptool
