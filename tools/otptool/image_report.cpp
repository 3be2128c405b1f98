/*
 * Turns one image and the record of its run into a report. The verdict and error mask come from
 * the run's properties, the state of each section from marker texts searched for in the log. Only
 * sections found valid have values decoded from the image; the others get a reason from
 * judge_image_section. The tables are parallel arrays read with a shared index, so their order
 * must agree with the enums in the header.
 */
#include "tools/otptool/image_report.h"

#include <cstdio>

#include "otp/otp_image.h"
#include "otp/otp_map.h"
#include "otp/wbdata.h"

namespace otptool {

namespace {

// Each text is looked for as a substring of a log line, so it must match what is logged character
// for character.
struct section_markers {
  const char* valid;
  const char* empty;
  const char* corrupt;
  uint32_t end;  // bytes the image needs to hold the whole section
};

// Driver order, as kSectionNames.
const std::array<otp_map::section, kSectionCount> kMapSections = {
    otp_map::module_info, otp_map::awb, otp_map::lsc, otp_map::af, otp_map::pdaf};

const std::array<section_markers, kSectionCount> kMarkers = {{
    {"Module ID : 0x", "empty module info!", "s5k3m3_failed: module info invalid data",
     otp_map::module_info.end()},
    {"AWB : r/g = ", "AWB : empty", "s5k3m3_failed: awb data invalid data", otp_map::awb.end()},
    {"s5k3m3_Single_LSC MESH R MATRIX", "s5k3m3_failed LSC : empty",
     "s5k3m3_failed: lsc data invalid data", otp_map::lsc.end()},
    {"OTP macro=", "AF : empty", "s5k3m3_failed: af data invalid data", otp_map::af.end()},
    {"-------------PDAF GAIN DUMP------------", "pdaf : empty",
     "s5k3m3_failed: pdaf data invalid data", otp_map::pdaf.end()},
}};

// Same order as the awb_values enum: make_report uses one index for the offset, the code and the
// ratio.
constexpr std::array<uint32_t, awb_values::count> kAwbOffsets = {
    otp_map::awb_r_over_g,        otp_map::awb_b_over_g,        otp_map::awb_gr_over_gb,
    otp_map::awb_golden_r_over_g, otp_map::awb_golden_b_over_g, otp_map::awb_golden_gr_over_gb};

// FNV-1a, 64 bits: a lot of 100,000 modules has no accidental collision
// to speak of (about 3 in 10^10).
uint64_t digest(std::span<const uint8_t> bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) {
    // The xor must precede the multiply; the other order is FNV-1 and gives different digests. The
    // product wraps modulo 2^64.
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

bool has(const std::vector<std::string>& log, const char* marker) {
  for (const std::string& l : log) {
    if (l.find(marker) != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

const std::array<const char*, 7> kErrorBitNames = {
    "OTP_ERR_MODULE_INFO", "OTP_ERR_AWB",  "OTP_ERR_AWB_LIMIT", "OTP_ERR_AF",
    "OTP_ERR_AF_RANGE",    "OTP_ERR_PDAF", "OTP_ERR_LSC"};
const std::array<const char*, kSectionCount> kSectionNames = {"module_info", "awb", "lsc", "af",
                                                              "pdaf"};
const std::array<const char*, awb_values::count> kAwbNames = {
    "r_over_g",        "b_over_g",        "gr_over_gb",
    "golden_r_over_g", "golden_b_over_g", "golden_gr_over_gb"};

// For mask 0x82, bit 1 gives OTP_ERR_AWB and the remaining bit gives "unknown bits 0x80". The
// constant 0x7F covers the seven entries of kErrorBitNames, so a new name needs it widened too.
std::vector<std::string> error_names(uint32_t mask) {
  std::vector<std::string> names;
  for (size_t bit = 0; bit < kErrorBitNames.size(); ++bit) {
    if (mask & (1u << bit))
      names.emplace_back(kErrorBitNames[bit]);
  }
  if (mask & ~0x7Fu) {
    char unknown[32];
    std::snprintf(unknown, sizeof unknown, "unknown bits 0x%x", mask & ~0x7Fu);
    names.emplace_back(unknown);
  }
  return names;
}

image_report unreadable_report(std::string file, std::string error) {
  image_report r;
  r.file = std::move(file);
  r.status = "unreadable";
  r.error = std::move(error);
  r.sections.fill(section_state::not_run);
  return r;
}

image_report make_report(std::string file, std::span<const uint8_t> bytes, session_result run) {
  image_report r;
  r.file = std::move(file);
  r.bytes = bytes.size();
  const auto status = run.properties.find(kStatusKey);
  if (status == run.properties.end()) {
    r.status = "rejected";
  } else {
    r.status = status->second;
    const auto value = run.properties.find(kStatusValueKey);
    // The mask stays 0 for "ok". strtoul also gives 0 for text that does not start with a number.
    if (r.status != "ok" && value != run.properties.end()) {
      r.mask = static_cast<uint32_t>(std::strtoul(value->second.c_str(), nullptr, 10));
    }
  }
  r.errors = error_names(r.mask);

  const auto& log = run.log;
  for (size_t i = 0; i < kSectionCount; ++i) {
    const section_markers& m = kMarkers[i];
    section_state s = section_state::not_run;
    // The first match wins: valid, then corrupt, then empty. An empty marker counts as cut_short
    // when the image stops before the section's end: if that were 100, an image of 99 bytes would
    // be cut short and one of 100 empty. With no marker the section stays not_run.
    if (has(log, m.valid)) {
      s = section_state::valid;
    } else if (has(log, m.corrupt)) {
      s = section_state::corrupt;
    } else if (has(log, m.empty)) {
      s = bytes.size() < m.end ? section_state::cut_short : section_state::empty;
    }
    r.sections[i] = s;
    if (s != section_state::valid)
      r.reasons[i] = judge_image_section(bytes, kMapSections[i]).reason;
  }

  // The values of each valid section, read from the image as the handlers
  // read them.
  const otp_image image(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (r.valid(kModuleInfo)) {
    r.module = module_info{image.u8(otp_map::module_id), image.u8(otp_map::year),
                           image.u8(otp_map::month), image.u8(otp_map::day)};
    // An odd date only adds a warning; the status and the section's state stay as they are.
    if (r.module->month < 1 || r.module->month > 12)
      r.warnings.push_back("module_info: month " + std::to_string(r.module->month) +
                           " is not 1..12");
    if (r.module->day < 1 || r.module->day > 31)
      r.warnings.push_back("module_info: day " + std::to_string(r.module->day) + " is not 1..31");
  }
  if (r.valid(kAwb)) {
    awb_values a;
    for (size_t i = 0; i < awb_values::count; ++i) {
      a.codes[i] = image.be16(kAwbOffsets[i]);
      a.ratios[i] = awb_decode_ratio(a.codes[i]);
    }
    r.awb = a;
  }
  if (r.valid(kAf)) {
    // Goes through int16_t to recover the sign: 0xFFFF becomes -1, not 65535.
    auto position = [&](uint32_t at) {
      return static_cast<int>(static_cast<int16_t>(image.be16(at)));
    };
    r.af = af_codes{position(otp_map::af_macro), position(otp_map::af_infinity),
                    position(otp_map::af_start)};
  }
  // The + 1 takes in the second byte of the last 16-bit code.
  if (r.valid(kAwb))
    r.digests.awb = digest(image.range(otp_map::awb_r_over_g, otp_map::awb_golden_gr_over_gb + 1));
  if (r.valid(kLsc))
    r.digests.lsc = digest(image.range(otp_map::lsc.first, otp_map::lsc.last));
  // log refers into run, so the move must wait until the sections are judged. compute_metrics
  // comes last because it reads the filled report.
  r.run = std::move(run);
  r.metrics = compute_metrics(r);
  return r;
}

}  // namespace otptool
