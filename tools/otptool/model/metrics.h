// What a camera engineer measures on a valid section, computed by the tool
// from the image's decoded values and the converted record, beside the
// plug-in's verdict (which they never change). Every value is rounded to
// four decimals, so each output shows the same number.
//
// kMetrics is the one list of them: each output, the limits file's keys and
// their warnings, and the lot page's columns are driven by it, so a new
// metric is one row here and its computation in compute_metrics().
// Definitions and units are in docs/otptool.md.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "model/sections.h"

namespace otptool {

struct entry_record;

enum class metric_id : size_t {
  awb_r_over_g_deviation,
  awb_b_over_g_deviation,
  awb_gr_over_gb_deviation,
  af_macro,
  af_infinity,
  af_start,
  af_distance,
  af_record_macro,
  af_record_infinity,
  af_record_start,
  lsc_centre,
  lsc_corner_mean,
  lsc_falloff,
  lsc_corner_spread,
  lsc_colour_shading_r,
  lsc_colour_shading_b,
  lsc_colour_shading,
  pdaf_centre_ratio,
  pdaf_min_ratio,
  pdaf_max_ratio,
  count
};
inline constexpr size_t kMetricCount = static_cast<size_t>(metric_id::count);

struct metric {
  metric_id id;
  section_index section;
  // The key in its section's JSON object ("falloff_pct"); with the section
  // also the CSV column ("af_distance", "lsc_r_falloff_pct") and the limit
  // key ("lsc.falloff_pct").
  const char* name;
  bool per_plane = false;  // one value per lens-shading plane, nested by plane in JSON
  bool integer = false;    // written as an integer (positions in DAC codes)
  const char* unit = "";   // "%", "DAC codes" or "" (a ratio)
  bool csv = true;         // has CSV columns
  bool limit = false;      // may be bounded in a limits file
  // Its bound is a pair [lowest, highest] only: a bound on the magnitude
  // means nothing for a metric that is no signed deviation from 0.
  bool pair_only = false;
  // Never below 0 (a spread, a largest deviation): a bound on its magnitude
  // is an upper limit only.
  bool non_negative = false;
  // The text output's metrics line: `phrase` opens a phrase ("fall-off"),
  // "" continues the phrase before it, nullptr leaves the metric out;
  // `label` names the value inside its phrase ("r/g"; a per-plane metric
  // labels its planes R, Gr, Gb, B); `joiner` goes before it inside the
  // phrase.
  const char* phrase = nullptr;
  const char* label = "";
  const char* joiner = ", ";
  // The lot page's table column (a per-plane metric shows its R plane), or
  // nullptr.
  const char* column = nullptr;
};

// In the CSV's column order; every other output takes the sections in the
// driver's order and, within a section, this order.
// clang-format off
inline constexpr std::array<metric, kMetricCount> kMetrics = {{
    {.id = metric_id::awb_r_over_g_deviation, .section = kAwb, .name = "r_over_g_deviation_pct",
     .unit = "%", .limit = true, .phrase = "deviation from golden:", .label = "r/g",
     .column = "r/g dev. (%)"},
    {.id = metric_id::awb_b_over_g_deviation, .section = kAwb, .name = "b_over_g_deviation_pct",
     .unit = "%", .limit = true, .phrase = "", .label = "b/g", .column = "b/g dev. (%)"},
    {.id = metric_id::awb_gr_over_gb_deviation, .section = kAwb, .name = "gr_over_gb_deviation_pct",
     .unit = "%", .limit = true, .phrase = "", .label = "gr/gb"},
    {.id = metric_id::af_macro, .section = kAf, .name = "macro", .integer = true,
     .unit = "DAC codes"},
    {.id = metric_id::af_infinity, .section = kAf, .name = "infinity", .integer = true,
     .unit = "DAC codes"},
    {.id = metric_id::af_start, .section = kAf, .name = "start", .integer = true,
     .unit = "DAC codes"},
    {.id = metric_id::af_distance, .section = kAf, .name = "distance", .integer = true,
     .unit = "DAC codes", .limit = true, .pair_only = true, .phrase = "distance",
     .column = "AF distance (DAC)"},
    {.id = metric_id::af_record_macro, .section = kAf, .name = "record_macro", .integer = true,
     .unit = "DAC codes"},
    {.id = metric_id::af_record_infinity, .section = kAf, .name = "record_infinity",
     .integer = true, .unit = "DAC codes"},
    {.id = metric_id::af_record_start, .section = kAf, .name = "record_start", .integer = true,
     .unit = "DAC codes"},
    {.id = metric_id::lsc_centre, .section = kLsc, .name = "centre", .per_plane = true,
     .csv = false},
    {.id = metric_id::lsc_corner_mean, .section = kLsc, .name = "corner_mean", .per_plane = true,
     .csv = false},
    {.id = metric_id::lsc_falloff, .section = kLsc, .name = "falloff_pct", .per_plane = true,
     .unit = "%", .limit = true, .pair_only = true, .phrase = "fall-off",
     .column = "R fall-off (%)"},
    {.id = metric_id::lsc_corner_spread, .section = kLsc, .name = "corner_spread_pct",
     .per_plane = true, .unit = "%", .limit = true, .non_negative = true,
     .phrase = "corner spread"},
    {.id = metric_id::lsc_colour_shading_r, .section = kLsc, .name = "colour_shading_r_pct",
     .unit = "%", .phrase = "colour shading", .label = "r/g"},
    {.id = metric_id::lsc_colour_shading_b, .section = kLsc, .name = "colour_shading_b_pct",
     .unit = "%", .phrase = "", .label = "b/g"},
    {.id = metric_id::lsc_colour_shading, .section = kLsc, .name = "colour_shading_pct",
     .unit = "%", .limit = true, .non_negative = true, .column = "colour shading (%)"},
    {.id = metric_id::pdaf_centre_ratio, .section = kPdaf, .name = "centre_ratio", .limit = true,
     .pair_only = true, .phrase = "left/right ratio:", .label = "centre",
     .column = "PDAF centre ratio"},
    {.id = metric_id::pdaf_min_ratio, .section = kPdaf, .name = "min_ratio", .phrase = ""},
    {.id = metric_id::pdaf_max_ratio, .section = kPdaf, .name = "max_ratio", .phrase = "",
     .joiner = ".."},
}};
// clang-format on

static_assert([] {
  for (size_t i = 0; i < kMetricCount; ++i) {
    if (static_cast<size_t>(kMetrics[i].id) != i)
      return false;
  }
  return true;
}());

constexpr size_t planes_of(const metric& m) {
  return m.per_plane ? kPlaneNames.size() : 1;
}

// "lsc.falloff_pct"
std::string limit_key(const metric& m);
// "lsc.falloff_pct (r)" for plane 0 of a per-plane metric, "af.distance".
std::string metric_label(const metric& m, size_t plane);
inline std::string metric_label(metric_id id, size_t plane = 0) {
  return metric_label(kMetrics[static_cast<size_t>(id)], plane);
}
// "lsc_r_falloff_pct" for plane 0 of a per-plane metric, "af_distance".
std::string csv_column(const metric& m, size_t plane);

// Where a metric's values (one per plane) sit among an image's values.
constexpr size_t metric_slot(metric_id id) {
  size_t at = 0;
  for (size_t i = 0; i < static_cast<size_t>(id); ++i)
    at += planes_of(kMetrics[i]);
  return at;
}

// Why a metric of a valid section cannot be computed.
enum class metric_gap : uint8_t {
  none,
  centre_zero,                // a plane's centre: no fall-off
  corner_mean_zero,           // a plane's corners: no corner spread
  green_zero_at_centre,       // no R/G or B/G at the centre: no colour shading
  red_zero_at_centre,         // R/G is 0 at the centre: no deviation from it
  blue_zero_at_centre,        // B/G likewise
  right_gain_zero_at_centre,  // no left/right ratio at the centre
  right_gains_all_zero,       // no left/right ratio anywhere
};
// "centre is 0"
const char* to_string(metric_gap g);

// One image's metrics: a value for each metric (and plane), or, where it
// cannot be computed, none and why. A section's metrics exist only when the
// section is valid (`measured`).
class metric_values {
 public:
  static constexpr size_t kSlots = metric_slot(metric_id::count);

  std::optional<double> get(metric_id id, size_t plane = 0) const {
    return values[metric_slot(id) + plane];
  }
  metric_gap gap(metric_id id, size_t plane = 0) const { return gaps[metric_slot(id) + plane]; }
  void set(metric_id id, double v, size_t plane = 0) {
    values[metric_slot(id) + plane] = v;
    gaps[metric_slot(id) + plane] = metric_gap::none;
  }
  void set_gap(metric_id id, metric_gap why, size_t plane = 0) {
    values[metric_slot(id) + plane].reset();
    gaps[metric_slot(id) + plane] = why;
  }

  std::array<bool, kSectionCount> measured{};
  std::array<std::optional<double>, kSlots> values{};
  std::array<metric_gap, kSlots> gaps{};
};

// Rounded to four decimals, as every metric is; a zero is +0, so that no
// output writes "-0".
double four_decimals(double v);

// A metric's value as the text output and the page write it: "49.1567 %",
// "336", or why it cannot be computed, "n/a (centre is 0)".
std::string metric_text(const metric& m, const std::optional<double>& v, metric_gap why);

// Fills a judged record's metrics from its values and converted record.
metric_values compute_metrics(const entry_record& r);

}  // namespace otptool
