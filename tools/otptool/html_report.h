// `otptool report`: one self-contained HTML page of a lot (inline CSS and
// SVG, a small inline script for sorting, filtering and opening heatmaps; no
// network access of any kind). It is built from the lot's JSON Lines, so it
// tells the numbers the JSON tells under the same names, and it holds what
// a lot of any size needs in bounded memory: counts, binned values, a thinned
// scatter (every failing module kept), and the table's rows in a temporary
// file until the page is written.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/otptool/limits.h"
#include "tools/otptool/lot_output.h"

namespace otptool {

inline constexpr size_t kReportHeatmaps = 200;  // modules whose heatmaps the page holds
inline constexpr size_t kScatterPoints = 2000;  // ok modules drawn at most

struct report_context {
  std::string tool_version;
  std::string plugin;
  std::string limits_file;  // "" none
  limits bounds;
  std::string made_at;  // UTC, ISO 8601
};

class html_report {
 public:
  explicit html_report(report_context c);
  ~html_report();
  html_report(const html_report&) = delete;
  html_report& operator=(const html_report&) = delete;

  // The lot's JSON Lines, in any pieces: each entry's line, then the total.
  void write(std::string_view text);

  // Entries (lot indexes) whose heatmaps the page offers, in order: the first
  // kReportHeatmaps failing or warned ones.
  const std::vector<size_t>& heatmap_entries() const { return heatmaps_; }

  // The page down to the table's rows, once the lot is written.
  std::string page_head() const;
  // The rest of the page, to `out`: the rows, then the heatmaps, which
  // `heatmap(i, id)` draws for entry i ("" if it cannot), then the script.
  void page_rest(const std::function<void(std::string_view)>& out,
                 const std::function<std::string(size_t, const std::string& id)>& heatmap) const;

 private:
  struct point {
    float x, y;
    bool failing;
  };

  void entry(const std::string& line);

  report_context c_;
  std::string pending_;  // an incomplete line
  size_t index_ = 0;     // of the next entry line
  std::FILE* rows_ = nullptr;
  size_t rows_written_ = 0, ok_left_out_ = 0, without_heatmap_ = 0;
  std::vector<size_t> heatmaps_;
  std::string total_;  // the total line's object, as JSON text; "" until it comes
  std::array<size_t, 7> bits_{};
  size_t unknown_bits_ = 0;
  std::array<std::array<size_t, 5>, 5>
      states_{};  // section x (valid, empty, corrupt, cut short, not run)
  std::vector<point> failing_points_, ok_points_;
  size_t ok_stride_ = 1, ok_seen_ = 0, awb_modules_ = 0, awb_outside_ = 0;
  std::vector<float> distance_, colour_, centre_ratio_;  // the histograms' values
  std::array<std::vector<float>, 4> falloff_;
};

}  // namespace otptool
