// One entry of a lot, judged: what its run tells (verdict, mask, each
// section's state and why it is not valid), the values the image holds,
// decoded as the plug-in decodes them, what the run left in the record, the
// metrics, the tool's warnings and the digests of its calibration. This
// record is what a worker sends and what every output, the lot's totals,
// identical calibration and the page read, so each tells the same numbers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eeprom_ctrl.h"
#include "host/plugin_session.h"
#include "model/boxed_optional.h"
#include "model/calibration_maps.h"
#include "model/diagnosis.h"
#include "model/metrics.h"
#include "model/sections.h"

namespace otptool {

// "ok" and "fail" are the plug-in's verdicts; "rejected": it published
// none (it stopped at its checks); "unreadable": the entry was not judged.
enum class verdict : uint8_t { ok, fail, rejected, unreadable };
inline constexpr size_t kVerdicts = 4;
const char* to_string(verdict v);
// The verdict an output names ("fail"); unreadable, as a record that holds
// none is, for a name it never writes.
verdict verdict_named(std::string_view name);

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
// "2024-03-05", the codes as they are ("2005-00-00" too).
std::string date_text(const module_info& m);

// What the run left in the host's record of the converted calibration:
// white balance, focus, the first light slot of lens shading (the four are
// the same) and the PDAF block.
struct converted_record {
  float r_over_g, b_over_g, gr_over_gb;
  int16_t macro_dac, infinity_dac, start_dac;
  lsc_mesh_table lsc;
  pdaf_gain_block pdaf;
};

// Digests of the calibration a station writes, to find modules that were
// given the same one: the lens-shading planes, when the section is valid.
struct calibration_digests {
  std::optional<uint64_t> lsc;
};

struct entry_record {
  std::string file;  // the entry's name: bytes, quoted or escaped by each output
  size_t bytes = 0;
  std::string image_sha256;  // the image's digest in hex, where the lot is recorded; else ""
  verdict status = verdict::unreadable;
  std::string error;  // unreadable: why
  uint32_t mask = 0;  // "fail" only
  std::array<section_state, kSectionCount> sections{};
  std::array<section_reason, kSectionCount> reasons;  // why a section is not valid
  std::optional<module_info> module;
  std::optional<awb_values> awb;
  std::optional<af_codes> af;
  metric_values metrics;
  calibration_digests digests;
  std::vector<std::string> warnings;  // the tool's, beside the plug-in's verdict
  // The first file of the lot with the same lens-shading planes, if another
  // (told by the lot, after the entry is judged).
  std::optional<std::string> identical_to;
  // The run: its log lines (kept only when an output shows them), the
  // properties it wrote, the item words and the converted record.
  std::vector<std::string> log;
  std::vector<log_origin> log_origins;  // each line's priority and tag, beside `log`
  // What the build wrote to its standard output and error (kept, as the
  // log, only when an output shows it).
  std::string output;
  std::map<std::string, std::string> properties;
  item_words items;
  boxed_optional<converted_record> converted;  // none when not run
  // Its heatmaps' cells, where a page adds up the lot's median maps (taken
  // from `converted` where the run is, which stays there).
  boxed_optional<calibration_maps> maps;

  bool judged() const { return status == verdict::ok || status == verdict::fail; }
  bool warned() const { return !warnings.empty() || identical_to.has_value(); }
  // Every warning, the one on identical calibration naming its file quoted
  // for a line of text (`quoted`) or as it is (JSON, CSV, the page).
  std::vector<std::string> warning_lines(bool quoted) const;
  // The kinds of its warnings, each once, in the order the summaries count
  // them under: "beyond a limit", "identical calibration", "impossible
  // date", "golden code 0", "wrote into its image".
  std::vector<const char*> warning_kinds() const;
  bool valid(section_index s) const { return sections[s] == section_state::valid; }
};

// The maps of a record the run converted (`r.converted` is there).
calibration_maps maps_of(const entry_record& r);

// Names of the mask's bits, lowest first ("unknown bits 0x80" for others).
std::vector<std::string> error_names(uint32_t mask);

// The log texts that tell how the plug-in found each section, for the
// session to look for: section i's "valid", "empty" and "corrupt" markers
// are 3i, 3i + 1 and 3i + 2.
std::vector<std::string> section_markers();

// The record of a run over `image` (its session looked for
// section_markers()); the run's log moves into it when given as an rvalue.
// Without `metrics`, its metrics are left uncomputed (for a lot whose
// outputs show none).
entry_record judge_record(std::string file, std::span<const uint8_t> image,
                          const session_result& run, bool metrics = true);
entry_record judge_record(std::string file, std::span<const uint8_t> image, session_result&& run,
                          bool metrics = true);
// The record of an entry that was not judged.
entry_record unreadable_record(std::string file, std::string error);

}  // namespace otptool
