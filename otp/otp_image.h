// Bounded, typed reads of the OTP image.
#pragma once

#include <cstdint>
#include <span>

#include "eeprom_ctrl.h"
#include "otp/otp_map.h"

// Decodes a big-endian 16-bit value; the span's fixed extent makes a size
// mistake fail to compile.
constexpr uint16_t load_be16(std::span<const uint8_t, 2> bytes) {
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// The image as the host handed it over: otp_num_bytes bytes at otp_buffer.
// A read at or beyond the end returns 0 and touches no memory; handlers test
// holds() before they read a section, so no read ever comes out that way.
class otp_image {
 public:
  constexpr otp_image(const uint8_t* data, uint32_t size)
      : bytes_(data, data != nullptr ? size : 0) {}

  // The image of a record, loaded afresh from its otp_buffer and otp_num_bytes.
  static otp_image of(const eeprom_ctrl* ctrl) {
    return otp_image(ctrl->otp_buffer, ctrl->otp_num_bytes);
  }

  constexpr bool holds(uint32_t offset) const { return offset < bytes_.size(); }
  // The whole section, the second byte of its checksum included.
  constexpr bool holds(const otp_map::section& s) const { return holds(s.checksum + 1); }

  constexpr uint8_t u8(uint32_t offset) const { return holds(offset) ? bytes_[offset] : 0; }

  // Bytes first .. last inclusive; empty when first > last or the image does
  // not hold them all.
  constexpr std::span<const uint8_t> range(uint32_t first, uint32_t last) const {
    return first <= last && holds(last) ? bytes_.subspan(first, last - first + 1)
                                        : std::span<const uint8_t>{};
  }

  constexpr uint16_t be16(uint32_t offset) const {
    return holds(offset + 1) ? load_be16(bytes_.subspan(offset).first<2>()) : 0;
  }

  // Entry `index` of a run of big-endian 16-bit values that begins at `first`.
  constexpr uint16_t be16_entry(uint32_t first, uint32_t index) const {
    return be16(first + 2 * index);
  }

 private:
  std::span<const uint8_t> bytes_;
};
