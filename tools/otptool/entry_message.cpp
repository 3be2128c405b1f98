/*
 * Turns an entry_message into one flat string and back. Numbers are 8 raw bytes, strings a length
 * and then their bytes, lists a count and then their items. No field is tagged, so encode() and
 * decode() must go through the fields in the same order.
 */
#include "tools/otptool/entry_message.h"

#include <cstdint>
#include <cstring>

namespace otptool {

namespace {

void put(std::string& out, uint64_t v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void put(std::string& out, const std::string& s) {
  put(out, static_cast<uint64_t>(s.size()));
  out += s;
}
// Takes 16 bytes whether or not there is a value, so optional() reads both words either way.
void put(std::string& out, const std::optional<uint64_t>& v) {
  put(out, static_cast<uint64_t>(v.has_value()));
  put(out, v.value_or(0));
}

// Reads what put() wrote, in the same process image: no byte order or
// bounds to negotiate beyond a truncated message, which reads as empty.
class reader {
 public:
  explicit reader(const std::string& s) : s_(s) {}
  uint64_t u64() {
    uint64_t v = 0;
    if (at_ + sizeof v <= s_.size())
      std::memcpy(&v, s_.data() + at_, sizeof v);
    // Moves on even when too few bytes were left, so every later number also reads as 0.
    at_ += sizeof v;
    return v;
  }
  std::string str() {
    const uint64_t n = u64();
    // The first test keeps the subtraction from wrapping when the length itself ran past the end.
    if (at_ > s_.size() || n > s_.size() - at_)
      return {};
    std::string out = s_.substr(at_, n);
    at_ += n;
    return out;
  }
  std::optional<uint64_t> optional() {
    const bool has = u64() != 0;
    const uint64_t v = u64();
    return has ? std::optional<uint64_t>(v) : std::nullopt;
  }

 private:
  const std::string& s_;
  size_t at_ = 0;
};

}  // namespace

std::string entry_message::encode() const {
  std::string out;
  put(out, status);
  put(out, static_cast<uint64_t>(pieces.size()));
  for (const entry_piece& p : pieces) {
    put(out, p.head);
    put(out, p.tail);
  }
  put(out, static_cast<uint64_t>(warnings.size()));
  for (const std::string& w : warnings)
    put(out, w);
  put(out, digests.awb);
  put(out, digests.lsc);
  put(out, err);
  put(out, static_cast<uint64_t>(fatal));
  return out;
}

entry_message entry_message::decode(const std::string& bytes) {
  reader r(bytes);
  entry_message m;
  m.status = r.str();
  // A piece takes at least 16 bytes and a warning 8, so a real count stays below the message's
  // size; the second bound stops a damaged one from looping on.
  for (uint64_t n = r.u64(), i = 0; i < n && i < bytes.size(); ++i) {
    entry_piece p;
    p.head = r.str();
    p.tail = r.str();
    m.pieces.push_back(std::move(p));
  }
  for (uint64_t n = r.u64(), i = 0; i < n && i < bytes.size(); ++i)
    m.warnings.push_back(r.str());
  m.digests.awb = r.optional();
  m.digests.lsc = r.optional();
  m.err = r.str();
  m.fatal = r.u64() != 0;
  return m;
}

}  // namespace otptool
