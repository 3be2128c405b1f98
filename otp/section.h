// What every section handler does first: judge its section, and the checksum
// that judgement runs.
#pragma once

#include <cstdint>
#include <span>

#include "otp/otp_image.h"
#include "otp/otp_map.h"

// The checksum's arithmetic: the data bytes' sum (at most 1768 bytes of 255,
// so 32 bits cannot overflow), and the value a stored checksum must hold for
// that sum. The modulus is 65535, so it lies in 1 .. 65535.
constexpr uint32_t section_sum(std::span<const uint8_t> data) {
  uint32_t sum = 0;
  for (uint8_t byte : data)
    sum += byte;
  return sum;
}
constexpr uint16_t checksum_for_sum(uint32_t sum) {
  return static_cast<uint16_t>(sum % 65535u + 1u);
}

// Section checksum: (sum of bytes start .. end, mod 65535) + 1 against the
// big-endian value at pos. Logs its Enter, sum, match (on success) and Exit
// lines. Reads only start .. end, pos and pos + 1; the caller vouches that the
// image holds them.
bool lumdo_s5k3m3_checksum(const otp_image& image, uint32_t start, uint32_t end, uint32_t pos);

enum class section_status { empty, corrupt, valid };

// Flag byte, then checksum. A section that the image does not wholly hold is
// taken as empty without reading any of its bytes.
inline section_status judge_section(const otp_image& image, const otp_map::section& s) {
  if (!image.holds(s) || image.u8(s.flag) != 1)
    return section_status::empty;
  return lumdo_s5k3m3_checksum(image, s.first, s.last, s.checksum) ? section_status::valid
                                                                   : section_status::corrupt;
}
