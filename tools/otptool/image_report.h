// What one image's run tells: verdict, mask, each section's state as the log
// and mask show it, and the converted calibration as the record holds it.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/otptool/plugin_session.h"

namespace otptool {

enum class section_state { valid, empty, corrupt, cut_short, not_run };
const char* to_string(section_state s);

// The sections in the order the driver runs them.
enum section_index : size_t { kModuleInfo, kAwb, kLsc, kAf, kPdaf, kSectionCount };
extern const std::array<const char*, kSectionCount> kSectionNames;

struct awb_ratios {
  double r_over_g, b_over_g, gr_over_gb;                       // as logged
  double golden_r_over_g, golden_b_over_g, golden_gr_over_gb;  // as logged
};
struct af_codes {
  int macro, infinity, start;  // as read from the image (first position line)
};
struct module_info {
  unsigned id;
  unsigned year, month, day;  // year as the digits after "20"
};

struct image_report {
  std::string file;
  size_t bytes = 0;
  std::string status;  // "ok", "fail" or "rejected"
  uint32_t mask = 0;
  std::vector<std::string> errors;  // OTP_ERR_... names of the mask's bits
  std::array<section_state, kSectionCount> sections{};
  std::optional<module_info> module;
  std::optional<awb_ratios> awb;
  std::optional<af_codes> af;
  session_result run;
};

// Names of the mask's bits, lowest first.
std::vector<std::string> error_names(uint32_t mask);

image_report make_report(std::string file, size_t bytes, session_result run);

// One image in full, for a person.
std::string summary_text(const image_report& r);
// One line, for batches.
std::string summary_line(const image_report& r);
nlohmann::ordered_json to_json(const image_report& r);

}  // namespace otptool
