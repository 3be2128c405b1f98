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
// image pointer zeroed), whole: written by the kernel straight from the
// record, which costs the ARM host less than any pass over its 76 KB under
// the emulator, where each instruction counts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace otptool::wire {

class out {
 public:
  out() : bytes_(4, '\0') {}  // room for the length framed() writes
  void u8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void u32(uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    bytes_.append(b, sizeof b);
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
  // The bytes with their total length first, ready for the pipe; `then`
  // more bytes of the message are written after them.
  std::string framed(size_t then = 0) && {
    const auto n = static_cast<uint32_t>(bytes_.size() - 4 + then);
    for (int i = 0; i < 4; ++i)
      bytes_[static_cast<size_t>(i)] = static_cast<char>(n >> (8 * i));
    return std::move(bytes_);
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
    if (n > 0)
      std::memcpy(p, b_.data() + at_, n);
    at_ += n;
    return true;
  }
  // Every byte read, none missing.
  bool whole() const { return !bad_ && at_ == b_.size(); }
  bool bad() const { return bad_; }
  // The bytes not read yet.
  size_t left() const { return b_.size() - at_; }

 private:
  std::string_view b_;
  size_t at_ = 0;
  bool bad_ = false;
};

}  // namespace otptool::wire
