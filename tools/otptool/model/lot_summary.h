// What a lot adds up to, the one summary every output reads: its entries by
// verdict, those with warnings, its groups of identical calibration, how
// capable the line is against the user's limits, and, for the page, what
// it draws.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/capability.h"
#include "model/entry_record.h"
#include "model/lot_distributions.h"

namespace otptool {

struct named_group {
  std::string calibration;  // "lsc"
  std::vector<std::string> files;
};

struct lot_summary {
  size_t entries = 0, ok = 0, fail = 0, rejected = 0, unreadable = 0, warned = 0;
  std::vector<named_group> identical;
  std::vector<capability_row> capability;  // one row per bounded metric (and plane)
  // What the page draws, where a page is written (set before the first
  // entry is counted).
  std::optional<lot_distributions> distributions;

  size_t images() const { return entries - unreadable; }
  // ok / entries in per cent, to one decimal, as every output gives it;
  // none for a lot without entries.
  std::optional<double> yield_pct() const {
    if (entries == 0)
      return std::nullopt;
    return std::round(1000.0 * static_cast<double>(ok) / static_cast<double>(entries)) / 10;
  }
  void count(const entry_record& r) {
    if (distributions)
      distributions->add(r);
    ++entries;
    warned += r.warned() ? 1 : 0;
    switch (r.status) {
      case verdict::ok:
        ++ok;
        break;
      case verdict::fail:
        ++fail;
        break;
      case verdict::rejected:
        ++rejected;
        break;
      case verdict::unreadable:
        ++unreadable;
        break;
    }
  }
};

}  // namespace otptool
