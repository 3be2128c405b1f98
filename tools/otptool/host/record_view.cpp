/*
 * Copies a record to and from its fixed byte view in separate ranges, because the pointer's width
 * shifts the fields between offsets 40 and 52.
 */
#include "host/record_view.h"

#include <algorithm>
#include <cstring>

namespace otptool {

namespace {

constexpr size_t kPointerAt = 40;  // 4 bytes in the view
constexpr size_t kLengthAt = 44;   // in the view
constexpr size_t kSameFrom = 52;   // from here on, one offset in both layouts

}  // namespace

std::vector<uint8_t> record_view(const eeprom_ctrl& r) {
  // The zero fill shows through where nothing is copied: the pointer at 40 to 43, and 48 to 51
  // unless the build is ILP32.
  std::vector<uint8_t> v(kRecordViewBytes, 0);
  const auto* p = reinterpret_cast<const uint8_t*>(&r);
  std::memcpy(v.data(), p, kPointerAt);
  std::memcpy(v.data() + kLengthAt, &r.otp_num_bytes, sizeof r.otp_num_bytes);
#if EEPROM_CTRL_ILP32
  std::memcpy(v.data() + 48, p + 48, kSameFrom - 48);
#endif
  std::memcpy(v.data() + kSameFrom, p + kSameFrom, kRecordViewBytes - kSameFrom);
  return v;
}

void record_from_view(std::span<const uint8_t> view, eeprom_ctrl& r) {
  std::vector<uint8_t> v(view.begin(), view.end());
  // A short view is padded with zeros so the copies below stay in range; a longer one's tail is
  // ignored.
  v.resize(std::max(v.size(), kRecordViewBytes), 0);
  auto* p = reinterpret_cast<uint8_t*>(&r);
  std::memcpy(p, v.data(), kPointerAt);
  std::memcpy(&r.otp_num_bytes, v.data() + kLengthAt, sizeof r.otp_num_bytes);
#if EEPROM_CTRL_ILP32
  std::memcpy(p + 48, v.data() + 48, kSameFrom - 48);
#endif
  std::memcpy(p + kSameFrom, v.data() + kSameFrom, kRecordViewBytes - kSameFrom);
}

}  // namespace otptool
