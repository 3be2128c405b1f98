// `otptool report`: one self-contained HTML page of a lot (inline CSS and
// SVG, a small inline script for sorting, filtering and opening heatmaps; no
// network access of any kind). It reads the lot's records as they arrive,
// so it tells the numbers the JSON tells under the same names, and it holds
// what a lot of any size needs in bounded memory: counts, binned values, a
// thinned scatter (every failing module kept), and the table's rows in a
// temporary file until the page is written. Its CSS and script are the
// files under assets/.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/entry_record.h"
#include "model/limits.h"
#include "model/lot_totals.h"

namespace otptool {

inline constexpr size_t kReportHeatmaps = 200;  // modules whose heatmaps the page holds
inline constexpr size_t kScatterPoints = 2000;  // modules the scatter draws at most
inline constexpr size_t kReportDays = 1000;     // bars the date chart draws at most
inline constexpr size_t kDaysHeld = 100000;     // production dates counted apart at most

struct page_context {
  std::string tool_version;
  std::string plugin;
  std::string plugin_machine;  // "x86-64", "32-bit ARM"
  std::string limits_file;     // "" none
  limits bounds;
  std::string made_at;              // UTC, ISO 8601
  std::vector<std::string> inputs;  // the paths named, as given
  bool fail_on_warning = false;
};

class lot_page {
 public:
  explicit lot_page(page_context c);
  ~lot_page();
  lot_page(const lot_page&) = delete;
  lot_page& operator=(const lot_page&) = delete;

  // Each entry's record, in the lot's order.
  void add(const entry_record& r, size_t index);

  // Entries (lot indexes) whose heatmaps the page holds: the first
  // kReportHeatmaps with something to draw, failing ones first, then
  // rejected and warned ones (once the lot is judged).
  std::vector<size_t> heatmap_entries() const;

  // The page down to the table's rows, once the lot is judged.
  std::string head(const lot_totals& t) const;
  // The rest of the page, to `out`: the rows; then the heatmaps of
  // heatmap_entries(), each as heatmap() gives it from its drawing
  // (calibration_svg with heatmap_id(i), "" if it cannot be drawn); then
  // end().
  void rows(const std::function<void(std::string_view)>& out) const;
  static std::string heatmap_id(size_t i) { return "viridis-" + std::to_string(i); }
  static std::string heatmap(size_t i, const std::string& svg);
  static std::string end();

 private:
  struct point {
    float x, y;
    bool outside;      // the plug-in found it outside its white-balance tolerance
    bool listed;       // the table has its row
    std::string name;  // for its tooltip and link, quoted as the text output quotes it
  };

  std::string lot_section(const lot_totals& t) const;
  std::string failures_section() const;
  std::string white_balance_section() const;
  std::string dates_section() const;
  std::string distributions_section() const;
  std::string capability_section(const lot_totals& t) const;
  std::string identical_section(const lot_totals& t) const;
  std::string table_section() const;

  page_context c_;
  // The table's rows until the page is written, one file per severity.
  std::array<std::FILE*, 4> rows_{};
  size_t rows_written_ = 0, ok_left_out_ = 0, drawable_ = 0;
  std::array<std::vector<size_t>, 4> candidates_;  // heatmaps by severity
  std::map<std::string, size_t> why_counts_;       // the failure summary
  std::array<size_t, 7> bits_{};
  size_t unknown_bits_ = 0;
  std::array<std::array<size_t, kSectionStates>, kSectionCount> states_{};
  // Every module thinned alike: one in `stride_`, at most kScatterPoints.
  std::vector<point> points_;
  size_t stride_ = 1, awb_modules_ = 0, awb_outside_ = 0;
  std::vector<float> distance_, colour_, centre_ratio_;  // the histograms' values
  std::array<std::vector<float>, 4> falloff_;
  // The values of the bounded metrics Distributions does not draw.
  struct bounded_values {
    metric_id id;
    size_t plane;
    std::vector<float> values;
  };
  std::vector<bounded_values> bounded_;
  // Entries by production date and by month ("2024-11"): modules and ok
  // ones (by date until more than kDaysHeld dates are met); then those
  // without a readable date.
  std::map<std::string, std::pair<size_t, size_t>> days_, months_;
  bool days_dropped_ = false;
  size_t undated_ = 0;
};

}  // namespace otptool
