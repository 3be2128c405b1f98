#include "host/record_view.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace otptool {

namespace {

// The view's layout: the host's first 40 bytes, the image pointer (4 bytes,
// left 0), its length, then the host's bytes up to the first item word at
// 224; from there on one offset in both layouts. A record whose pointer
// takes 8 bytes has 4 host bytes fewer: the first 4 of them read as 0.
constexpr size_t kPointerAt = 40;
constexpr size_t kLengthAt = 44;
constexpr size_t kHostFrom = 48;
constexpr size_t kSameFrom = offsetof(eeprom_ctrl, item_224);
static_assert(kSameFrom == 224, "item_224");
// This build's host bytes between the length and the item words.
constexpr size_t kHostAt = offsetof(eeprom_ctrl, otp_num_bytes) + sizeof(uint32_t);
constexpr size_t kHostBytes = kSameFrom - kHostAt;
static_assert(kHostBytes <= kSameFrom - kHostFrom, "the host's bytes fit the view");

}  // namespace

std::vector<uint8_t> record_view(const eeprom_ctrl& r) {
  std::vector<uint8_t> v(kRecordViewBytes, 0);
  const auto* p = reinterpret_cast<const uint8_t*>(&r);
  std::memcpy(v.data(), p, kPointerAt);
  std::memcpy(v.data() + kLengthAt, &r.otp_num_bytes, sizeof r.otp_num_bytes);
  std::memcpy(v.data() + kSameFrom - kHostBytes, p + kHostAt, kHostBytes);
  std::memcpy(v.data() + kSameFrom, p + kSameFrom, kRecordViewBytes - kSameFrom);
  return v;
}

void record_from_view(std::span<const uint8_t> view, eeprom_ctrl& r) {
  std::vector<uint8_t> v(view.begin(), view.end());
  v.resize(std::max(v.size(), kRecordViewBytes), 0);
  auto* p = reinterpret_cast<uint8_t*>(&r);
  std::memcpy(p, v.data(), kPointerAt);
  std::memcpy(&r.otp_num_bytes, v.data() + kLengthAt, sizeof r.otp_num_bytes);
  std::memcpy(p + kHostAt, v.data() + kSameFrom - kHostBytes, kHostBytes);
  std::memcpy(p + kSameFrom, v.data() + kSameFrom, kRecordViewBytes - kSameFrom);
}

}  // namespace otptool
