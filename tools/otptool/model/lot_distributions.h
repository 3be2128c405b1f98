// What a lot's page draws, added up entry by entry in bounded memory:
// modules and yield by production date, the error bits, the sections'
// states, the reasons modules need a look, a thinned white-balance scatter,
// and every metric's values (model/value_counts.h).
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/cell_counts.h"
#include "model/entry_record.h"
#include "model/metrics.h"
#include "model/value_counts.h"

namespace otptool {

inline constexpr size_t kScatterPoints = 2000;  // modules the scatter holds at most
inline constexpr size_t kDaysHeld = 100000;     // production dates counted apart at most

// Why a module needs a look, in a few words ("pdaf corrupt: computed
// 0x1a2b, stored 0x1a2c; awb out of the plug-in's tolerance"), and the keys
// it is counted under ("pdaf corrupt", "all sections empty", "cut short at
// 1500"), each once.
struct module_why {
  std::string text;
  std::vector<std::string> keys;
};
module_why why_of(const entry_record& r);

// A production date's (or month's) modules and ok ones, with the 95 %
// Wilson interval of its yield, in per cent.
struct date_yield {
  std::string date;
  size_t modules = 0, ok = 0;
  double yield_pct = 0, low_pct = 0, high_pct = 0;
};

inline constexpr size_t kKeySetsHeld = 4096;  // combinations of why_of() keys counted at most
// The lot's median of each cell of each map (empty where no module has the
// map), over the modules the maps were given for; and whether any cell's
// values were grouped to fewer significant digits.
struct median_maps {
  std::array<std::vector<double>, calibration_maps::kMaps> cells;
  std::array<size_t, calibration_maps::kMaps> modules{};
  int grouped = 0;
};

struct lot_distributions {
  struct point {
    float x, y;        // the r/g and b/g deviations from golden, in per cent
    bool outside;      // the plug-in found it outside its white-balance tolerance
    bool listed;       // failing, rejected or warned: the page's table has its row
    std::string name;  // quoted as the text output quotes it
  };
  using day_counts = std::map<std::string, std::pair<size_t, size_t>>;  // modules, ok

  void add(const entry_record& r);
  // Of `counts`, the date of at least 5 modules (fewer say little) with the
  // lowest yield, the first of equals; none without one.
  static std::optional<date_yield> worst_of(const day_counts& counts);
  // The modules counted under any of `keys`, each once; none where their
  // combinations were too many to hold.
  std::optional<size_t> modules_under_any(const std::vector<std::string>& keys) const;
  const value_counts& values(metric_id id, size_t plane = 0) const {
    return values_[static_cast<size_t>(id)][plane];
  }
  median_maps medians() const;

  // Entries by production date ("2024-11-18", until more than kDaysHeld
  // dates are met: then none, and days_dropped) and by month ("2024-11");
  // then those without a readable date.
  day_counts days, months;
  bool days_dropped = false;
  size_t undated = 0;
  std::array<size_t, 7> bits{};  // modules with each error bit
  size_t unknown_bits = 0;       // modules with a bit the plug-in does not define
  std::array<std::array<size_t, kSectionStates>, kSectionCount> states{};
  std::map<std::string, size_t> why_counts;  // modules under each key of why_of()
  // why_counts, most modules first (keys of as many in their order).
  std::vector<std::pair<std::string, size_t>> reasons_by_count() const;
  // Modules by the keys they count under together ("awb corrupt|pdaf
  // corrupt"), until more than kKeySetsHeld combinations are met.
  std::map<std::string, size_t> key_sets;
  bool key_sets_dropped = false;
  // Every module with white balance, thinned alike: one in `stride`, at
  // most kScatterPoints.
  std::vector<point> points;
  size_t stride = 1, awb_modules = 0, awb_outside = 0;

 private:
  void add_date(const entry_record& r);
  void add_point(const entry_record& r, bool listed);
  void add_reasons(const entry_record& r);
  std::array<std::array<value_counts, 4>, kMetricCount> values_;
  // Each cell of each map, where the records hold their maps; the maps are
  // added 64 modules at a time, cell by cell, so that a cell's counts stay
  // in the processor's cache while its 64 values are counted.
  void add_pending_maps() const;
  mutable std::vector<cell_counts> map_cells_ =
      std::vector<cell_counts>(calibration_maps::kMaps * calibration_maps::kCells);
  mutable std::vector<calibration_maps> pending_maps_;
};

}  // namespace otptool
