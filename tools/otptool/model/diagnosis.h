// Why a section is not valid, told from the image itself with the byte map
// and the checksum arithmetic the plug-in is built from.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/sections.h"

namespace otptool {

// Why a section is not valid, as a sentence and as data. Every range is
// inclusive.
struct section_reason {
  enum class kind : uint8_t { none, cut_short, empty, checksum };
  kind what = kind::none;  // none: the section is valid
  // "" when valid; otherwise one of
  //   "the image has 1500 bytes (0..1499); the section needs 105..1875"
  //   "flag at 43 is 0xff; a written section has 1"
  //   "checksum over 44..79: computed 0x1a2b, stored 0x1a2c"
  std::string text;
  uint32_t image_bytes = 0, needs_first = 0, needs_last = 0;  // cut_short
  uint32_t flag_offset = 0;                                   // empty
  uint8_t flag = 0;
  uint32_t sum_first = 0, sum_last = 0;  // checksum
  uint16_t computed = 0, stored = 0;
};
const char* to_string(section_reason::kind k);  // "cut_short", "empty", "checksum"
// A reason back from its data as the outputs write it ({"kind":
// "checksum", "first": 44, ...}): its kind by name, each number by its key
// (`number` gives 0 for a key the data lacks); its text is the caller's.
section_reason reason_from_data(std::string_view kind,
                                const std::function<uint32_t(const char* key)>& number);

struct section_finding {
  section_state state;
  section_reason reason;
};

// What the plug-in's own tests found beyond the sections' states, from the
// mask's bits: in a few words ("awb out of the plug-in's tolerance") and as
// the key the lot page counts it under ("awb out of tolerance").
struct judgement_finding {
  const char* text;
  const char* key;
};
std::vector<judgement_finding> judgement_findings(uint32_t mask);

// The section as the plug-in's handler judges it: cut short when the image
// does not hold it whole, empty when its flag is not 1, corrupt when its
// checksum does not match.
section_finding judge_image_section(std::span<const uint8_t> image, const otp_map::section& s);

}  // namespace otptool
