#include "model/diagnosis.h"

#include <cstdio>

#include "otp/checksum_arithmetic.h"
#include "otp/otp_image.h"

namespace otptool {

const char* to_string(section_state s) {
  switch (s) {
    case section_state::valid:
      return "valid";
    case section_state::empty:
      return "empty";
    case section_state::corrupt:
      return "corrupt";
    case section_state::cut_short:
      return "cut short";
    case section_state::not_run:
      return "not run";
  }
  return "?";
}

section_finding judge_image_section(std::span<const uint8_t> bytes, const otp_map::section& s) {
  const otp_image image(bytes.data(), static_cast<uint32_t>(bytes.size()));
  char text[128];
  if (!image.holds(s)) {
    std::snprintf(text, sizeof text, "image ends at %zu; the section needs %u..%u", bytes.size(),
                  s.flag, s.checksum + 1);
    return {section_state::cut_short, text};
  }
  if (image.u8(s.flag) != 1) {
    std::snprintf(text, sizeof text, "flag at %u is 0x%02x; a written section has 1", s.flag,
                  image.u8(s.flag));
    return {section_state::empty, text};
  }
  const uint16_t computed = checksum_for_sum(section_sum(image.range(s.first, s.last)));
  const uint16_t stored = image.be16(s.checksum);
  if (computed == stored)
    return {section_state::valid, ""};
  std::snprintf(text, sizeof text, "checksum over %u..%u: computed 0x%04x, stored 0x%04x", s.first,
                s.last, computed, stored);
  return {section_state::corrupt, text};
}

}  // namespace otptool
