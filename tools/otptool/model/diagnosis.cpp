/*
 * Explains a section's state from the image bytes and turns states and reasons into names and
 * back. judge_image_section tests length, then flag, then checksum, and returns at the first
 * failure with a sentence and the numbers behind it. reason_from_data matches against the names
 * to_string gives, so changing one of those strings also changes what can be read back.
 * judgement_findings works from the error mask alone.
 */
#include "model/diagnosis.h"

#include <cstdio>

#include "io/printf_string.h"
#include "plugin/otp_error.h"

#include "otp/checksum_arithmetic.h"
#include "otp/otp_image.h"

namespace otptool {

// Searches by to_string, so the names are kept in one place; this needs the enumerators to run
// from 0 without a gap. An unknown name gives not_run.
section_state state_named(std::string_view name) {
  for (size_t k = 0; k < kSectionStates; ++k) {
    if (name == to_string(static_cast<section_state>(k)))
      return static_cast<section_state>(k);
  }
  return section_state::not_run;
}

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

const char* to_string(section_reason::kind k) {
  switch (k) {
    case section_reason::kind::none:
      return "none";
    case section_reason::kind::cut_short:
      return "cut_short";
    case section_reason::kind::empty:
      return "empty";
    case section_reason::kind::checksum:
      return "checksum";
  }
  return "?";
}

section_reason reason_from_data(std::string_view kind,
                                const std::function<uint32_t(const char* key)>& number) {
  section_reason why;
  for (section_reason::kind k : {section_reason::kind::cut_short, section_reason::kind::empty,
                                 section_reason::kind::checksum}) {
    // A name that matches none of the three leaves the kind at none. The numbers below are asked
    // for whatever the kind is.
    if (kind == to_string(k))
      why.what = k;
  }
  why.image_bytes = number("image_bytes");
  why.needs_first = number("needs_first");
  why.needs_last = number("needs_last");
  why.flag_offset = number("flag_offset");
  why.flag = static_cast<uint8_t>(number("flag"));
  why.sum_first = number("first");
  why.sum_last = number("last");
  why.computed = static_cast<uint16_t>(number("computed"));
  why.stored = static_cast<uint16_t>(number("stored"));
  return why;
}

section_finding judge_image_section(std::span<const uint8_t> bytes, const otp_map::section& s) {
  const otp_image image(bytes.data(), static_cast<uint32_t>(bytes.size()));
  section_reason r;
  // This test comes before any read, because the flag, the range and the checksum below are all
  // taken from the image at the section's offsets.
  if (!image.holds(s)) {
    r.what = section_reason::kind::cut_short;
    r.image_bytes = static_cast<uint32_t>(bytes.size());
    r.needs_first = s.flag;
    // The stored checksum is two bytes wide, so the last byte needed is the one after its offset.
    r.needs_last = s.checksum + 1;
    // An empty image gets its own words because image_bytes - 1 would wrap round to 4294967295.
    const std::string held = bytes.empty()
                                 ? "no bytes"
                                 : printf_string("%u byte%s (0..%u)", r.image_bytes,
                                                 r.image_bytes == 1 ? "" : "s", r.image_bytes - 1);
    r.text = "the image has " + held +
             printf_string("; the section needs %u..%u", r.needs_first, r.needs_last);
    return {section_state::cut_short, r};
  }
  // Any flag but 1 counts as empty, and the checksum is then not looked at, whatever the section's
  // bytes hold.
  if (image.u8(s.flag) != 1) {
    r.what = section_reason::kind::empty;
    r.flag_offset = s.flag;
    r.flag = image.u8(s.flag);
    r.text = printf_string("flag at %u is 0x%02x; a written section has 1", s.flag, r.flag);
    return {section_state::empty, r};
  }
  const uint16_t computed = checksum_for_sum(section_sum(image.range(s.first, s.last)));
  const uint16_t stored = image.be16(s.checksum);
  if (computed == stored)
    return {section_state::valid, r};
  r.what = section_reason::kind::checksum;
  r.sum_first = s.first;
  r.sum_last = s.last;
  r.computed = computed;
  r.stored = stored;
  r.text = printf_string("checksum over %u..%u: computed 0x%04x, stored 0x%04x", s.first, s.last,
                         computed, stored);
  return {section_state::corrupt, r};
}

// The two bits are tested independently, so both findings can come back, awb first. Other bits add
// nothing here.
std::vector<judgement_finding> judgement_findings(uint32_t mask) {
  std::vector<judgement_finding> out;
  if (mask & OTP_ERR_AWB_LIMIT)
    out.push_back({"awb out of the plug-in's tolerance", "awb out of tolerance"});
  if (mask & OTP_ERR_AF_RANGE)
    out.push_back({"af out of the plug-in's range", "af out of range"});
  return out;
}

}  // namespace otptool
