// `otptool report`: one self-contained HTML page of a lot (inline CSS and
// SVG, a small inline script for sorting, filtering and opening heatmaps; no
// network access of any kind). It reads the lot's records as they arrive,
// so it tells the numbers the JSON tells under the same names, and it holds
// what a lot of any size needs in bounded memory: what it draws is added
// up in the lot's summary (model/lot_distributions.h), its sections are
// drawn from it (report/page_sections.h), and the table's rows wait in a
// temporary file until the page is written. Its CSS and script are the
// files under assets/.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/entry_record.h"
#include "model/limits.h"
#include "model/lot_summary.h"

namespace otptool {

inline constexpr size_t kReportHeatmaps = 200;  // modules whose heatmaps the page holds
inline constexpr size_t kReportDays = 1000;     // bars the date chart draws at most

struct page_context {
  std::string tool_version;
  std::string plugin;
  std::string plugin_machine;  // "x86-64", "32-bit ARM"
  std::string limits_file;     // "" none
  limits bounds;
  std::string made_at;              // UTC, ISO 8601
  std::vector<std::string> inputs;  // the paths named, as given
  bool fail_on_warning = false;
  std::optional<double> yield_target;  // per cent, --yield-target
  // One image: its page is its card, the module listed whatever its
  // verdict, its details open.
  bool single = false;
  // What the page is of, in its title and first line ("" : the inputs
  // named; a database's page says its runs, station, lot and time).
  std::string of;
  // The trend page this one is linked from, linked back to ("" none).
  std::string back_to;
};

// A station's page that a watch keeps: what it watches, whether the watch
// still runs, when the page was last written and how often it is at least
// (the page reloads itself while live, keeping its view, and says it is
// stale once three periods pass without a rewrite).
struct live_note {
  std::string of;  // "station W", or the watched folder
  bool ended = false;
  std::string rewritten_at;  // UTC, ISO 8601: the rewrite, or the watch's end
  int period_seconds = 0;    // the page is rewritten at least this often while live
};

class lot_page {
 public:
  explicit lot_page(page_context c);
  ~lot_page();
  lot_page(const lot_page&) = delete;
  lot_page& operator=(const lot_page&) = delete;

  // Each entry's record, in the lot's order.
  void add(const entry_record& r, size_t index);
  // A lot the page compares this one with (its summary with distributions,
  // judged as this one is), named as given; `tested`: each change is tested
  // against chance (false: the baseline is too small to test, and the page
  // says so).
  void compare_with(lot_summary baseline, std::string name, bool tested = true) {
    baseline_ = std::move(baseline);
    baseline_name_ = std::move(name);
    baseline_tested_ = tested;
  }

  // Entries (lot indexes) whose heatmaps the page holds: the first
  // kReportHeatmaps with something to draw, failing ones first, then
  // rejected and warned ones (once the lot is judged).
  std::vector<size_t> heatmap_entries() const;

  // The page down to the table's rows, once the lot is judged, from its
  // summary (with its distributions).
  std::string head(const lot_summary& t) const;
  // The rest of the page, to `out`: the rows; then the heatmaps of
  // heatmap_entries(), each as heatmap() gives it from its drawing
  // (calibration_svg with heatmap_id(i), "" if it cannot be drawn); then
  // end().
  void rows(const std::function<void(std::string_view)>& out) const;
  static std::string heatmap_id(size_t i) { return "viridis-" + std::to_string(i); }
  static std::string heatmap(size_t i, const std::string& svg);
  std::string end() const;
  // The watch's state, said at the page's top (none: a page of a lot).
  void set_live(std::optional<live_note> n) { live_ = std::move(n); }

 private:
  std::string table_section() const;

  page_context c_;
  // The table's rows until the page is written, one file per severity.
  std::array<std::FILE*, 4> rows_{};
  size_t rows_written_ = 0, ok_left_out_ = 0, drawable_ = 0;
  std::array<std::vector<size_t>, 4> candidates_;  // heatmaps by severity
  std::optional<lot_summary> baseline_;
  std::string first_ok_;  // the first module ok without a warning
  std::string baseline_name_;
  bool baseline_tested_ = true;
  std::optional<live_note> live_;
};

}  // namespace otptool
