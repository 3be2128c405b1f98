// What otptool and its ARM host (otptool-arm-host, run under qemu-arm) say
// to each other over a pipe: fixed-width little-endian integers and
// length-prefixed bytes, the same on both sides whatever their word size.
//
//   otptool -> host, once:  the session's options (log text, markers, reuse,
//                           the proof's images)
//   host -> otptool, once:  1 and how it loads the plug-in, or 0 and why not
//   otptool -> host:        an image (its length, its bytes), per run
//   host -> otptool:        the run (host/plugin_session.h), per image
//
// The record travels as its bytes in the 32-bit layout the target uses (its
// image pointer zeroed), runs of zeros left out.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace otptool::wire {

class out {
 public:
  void u8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
      u8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void text(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    bytes_.append(s);
  }
  void raw(const void* p, size_t n) { bytes_.append(static_cast<const char*>(p), n); }
  // The bytes with their total length first, ready for the pipe.
  std::string framed() const {
    out f;
    f.u32(static_cast<uint32_t>(bytes_.size()));
    return f.bytes_ + bytes_;
  }

 private:
  std::string bytes_;
};

// Reads what `out` wrote; any read past the end marks the message bad and
// gives zeros.
class in {
 public:
  explicit in(std::string_view b) : b_(b) {}
  uint8_t u8() {
    if (at_ >= b_.size()) {
      bad_ = true;
      return 0;
    }
    return static_cast<uint8_t>(b_[at_++]);
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(u8()) << (8 * i);
    return v;
  }
  uint64_t u64() {
    const uint64_t lo = u32();
    return lo | static_cast<uint64_t>(u32()) << 32;
  }
  std::string text() {
    const uint32_t n = u32();
    if (n > b_.size() - at_) {
      bad_ = true;
      at_ = b_.size();
      return {};
    }
    std::string s(b_.substr(at_, n));
    at_ += n;
    return s;
  }
  bool raw(void* p, size_t n) {
    if (n > b_.size() - at_) {
      bad_ = true;
      at_ = b_.size();
      return false;
    }
    std::memcpy(p, b_.data() + at_, n);
    at_ += n;
    return true;
  }
  // Every byte read, none missing.
  bool whole() const { return !bad_ && at_ == b_.size(); }
  bool bad() const { return bad_; }

 private:
  std::string_view b_;
  size_t at_ = 0;
  bool bad_ = false;
};

// The record's bytes, zero runs left out: (offset, length, bytes)... A run
// starts at a byte that is not 0 and goes on over gaps of fewer than 16
// zeros (fewer, longer runs), ending after its last byte that is not 0.
// Read eight bytes at a time: the ARM host sends a 76 KB record after each
// image, under an emulator where each instruction counts.
inline void record_bytes(out& o, const uint8_t* p, size_t n) {
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  size_t first = 0, end = 0;      // the run being made: [first, end), none while end == 0
  auto nonzero = [&](size_t i) {  // byte i is not 0
    if (end != 0 && i - end < 16) {
      end = i + 1;
      return;
    }
    if (end != 0)
      runs.emplace_back(static_cast<uint32_t>(first), static_cast<uint32_t>(end - first));
    first = i;
    end = i + 1;
  };
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w == 0)
      continue;
    if (((w - kOnes) & ~w & kHighs) == 0) {  // no byte of the eight is 0
      nonzero(i);
      end = i + 8;
      continue;
    }
    for (size_t k = i; k < i + 8; ++k) {
      if (p[k] != 0)
        nonzero(k);
    }
  }
  for (; i < n; ++i) {
    if (p[i] != 0)
      nonzero(i);
  }
  if (end != 0)
    runs.emplace_back(static_cast<uint32_t>(first), static_cast<uint32_t>(end - first));
  o.u32(static_cast<uint32_t>(n));
  o.u32(static_cast<uint32_t>(runs.size()));
  for (const auto& [from, length] : runs) {
    o.u32(from);
    o.u32(length);
    o.raw(p + from, length);
  }
}

inline bool read_record_bytes(in& i, std::vector<uint8_t>& bytes) {
  const uint32_t n = i.u32();
  if (n > (1u << 20))
    return false;
  bytes.assign(n, 0);
  for (uint32_t runs = i.u32(); runs > 0 && !i.bad(); --runs) {
    const uint32_t first = i.u32(), length = i.u32();
    if (first > n || length > n - first)
      return false;
    if (!i.raw(bytes.data() + first, length))
      return false;
  }
  return !i.bad();
}

}  // namespace otptool::wire
