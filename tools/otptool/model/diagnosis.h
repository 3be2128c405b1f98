// Why a section is not valid, told from the image itself with the byte map
// and the checksum arithmetic the plug-in is built from.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "model/sections.h"

namespace otptool {

struct section_finding {
  section_state state;
  // "" when valid; otherwise one of
  //   "image ends at 1500; the section needs 105..1875"
  //   "flag at 43 is 0xff; a written section has 1"
  //   "checksum over 44..79: computed 0x1a2b, stored 0x1a2c"
  std::string reason;
};

// The section as the plug-in's handler judges it: cut short when the image
// does not hold it whole, empty when its flag is not 1, corrupt when its
// checksum does not match.
section_finding judge_image_section(std::span<const uint8_t> image, const otp_map::section& s);

}  // namespace otptool
