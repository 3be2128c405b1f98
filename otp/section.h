// What every section handler does first: judge its section, and the checksum
// that judgement runs.
#pragma once

#include "otp/checksum.h"
#include "otp/otp_image.h"
#include "otp/otp_map.h"
#include "otp/section_status.h"

// Flag byte, then checksum. A section that the image does not wholly hold is
// taken as empty without reading any of its bytes.
inline section_status judge_section(const otp_image& image, const otp_map::section& s) {
  if (!image.holds(s) || image.u8(s.flag) != 1)
    return section_status::empty;
  return lumdo_s5k3m3_checksum(image, s.first, s.last, s.checksum) ? section_status::valid
                                                                   : section_status::corrupt;
}
