// The lot page's sections above its table, each drawn from the lot's one
// summary (model/lot_summary.h) and the user's limits.
#pragma once

#include <optional>
#include <string>

#include "model/limits.h"
#include "model/lot_comparison.h"
#include "model/lot_summary.h"

namespace otptool {

// A limit as the page words it everywhere: "[150, 900]", "±10", or "at
// most 6" for a bound on a metric never below 0.
std::string limit_wording(const limits& bounds, const std::string& key);

// The verdict above the fold: the yield (against `target`, per cent), the
// top reasons, the metrics below Cpk 1.33, the worst date.
std::string verdict_section(const lot_summary& t, const std::optional<double>& target);
std::string lot_section(const lot_summary& t);  // the counts
// This lot against a baseline lot, `name` as given.
// Untested (`tested` false): the figures shown, no p and no mark, and why.
std::string baseline_section(const lot_comparison& c, const std::string& name, bool tested = true,
                             size_t baseline_entries = 0);
std::string failures_section(const lot_distributions& d);  // bits, states, why
std::string dates_section(const lot_distributions& d);     // by production date
std::string white_balance_section(const lot_distributions& d, const limits& bounds);
std::string distributions_section(const lot_distributions& d, const limits& bounds);
// Needs the summary's distributions for the histograms beside the table.
std::string capability_section(const lot_summary& t, const limits& bounds);
std::string identical_section(const lot_summary& t);

}  // namespace otptool
