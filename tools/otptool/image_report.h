// The per-image report model: what one entry's run tells (verdict, mask,
// each section's state as the log and mask show it), the values the image
// holds, decoded as the plug-in decodes them, and the record the run left.
// Every output renders this model, so each tells the same numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/otptool/diagnosis.h"
#include "tools/otptool/metrics.h"
#include "tools/otptool/plugin_session.h"

namespace otptool {

// The sections in the order the driver runs them.
enum section_index : size_t { kModuleInfo, kAwb, kLsc, kAf, kPdaf, kSectionCount };
extern const std::array<const char*, kSectionCount> kSectionNames;

// White balance as the image stores it: six codes, each decoded to the
// ratio it stands for with the plug-in's own arithmetic.
struct awb_values {
  enum : size_t {
    r_over_g,
    b_over_g,
    gr_over_gb,
    golden_r_over_g,
    golden_b_over_g,
    golden_gr_over_gb,
    count
  };
  std::array<uint16_t, count> codes;
  std::array<float, count> ratios;
};
extern const std::array<const char*, awb_values::count> kAwbNames;

struct af_codes {
  int macro, infinity, start;  // lens positions as the image stores them
};
struct module_info {
  unsigned id;
  unsigned year, month, day;  // year as the code after "20"
};

// Digests of the calibration a station writes, to find modules that were
// given the same one: the white-balance codes and the lens-shading planes,
// each only when its section is valid.
struct calibration_digests {
  std::optional<uint64_t> awb, lsc;
};

struct image_report {
  std::string file;  // the entry's name: bytes, quoted or escaped by each output
  size_t bytes = 0;
  std::string status;  // "ok", "fail", "rejected" (no verdict published) or "unreadable"
  std::string error;   // unreadable: why
  uint32_t mask = 0;   // "fail" only
  std::vector<std::string> errors;  // OTP_ERR_... names of the mask's bits
  std::array<section_state, kSectionCount> sections{};
  std::array<std::string, kSectionCount> reasons;  // why a section is not valid, "" if it is
  std::optional<module_info> module;
  std::optional<awb_values> awb;
  std::optional<af_codes> af;
  image_metrics metrics;
  calibration_digests digests;
  std::vector<std::string> warnings;  // the tool's, beside the plug-in's verdict
  session_result run;                 // record null when unreadable

  bool judged() const { return status == "ok" || status == "fail"; }
  bool valid(section_index s) const { return sections[s] == section_state::valid; }
};

// The mask's bits, lowest (0x01) first.
extern const std::array<const char*, 7> kErrorBitNames;
// Names of the mask's bits, lowest first.
std::vector<std::string> error_names(uint32_t mask);

image_report make_report(std::string file, std::span<const uint8_t> image, session_result run);
image_report unreadable_report(std::string file, std::string error);

}  // namespace otptool
