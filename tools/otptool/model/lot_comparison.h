// A lot against a baseline (another lot, judged by the same plug-in against
// the same limits): the change in its yield, in the share of each reason
// modules need a look for, in each limited metric's mean and Cpk, each
// change tested against what chance alone would give.
//
// A share is tested by the two-proportion z test (pooled), a mean by its
// difference against the pooled standard deviation (the normal
// approximation, taken from 10 modules a side; fewer say nothing). Many
// changes are tested on one page, so a change is marked only where its
// two-sided p is below 0.05 divided by the number of changes of its kind
// (Bonferroni): chance alone then marks any of them on fewer than one page
// in 20 of lots that do not differ.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/lot_summary.h"

namespace otptool {

inline constexpr double kComparisonAlpha = 0.05;
inline constexpr size_t kMinModulesForMean = 10;

struct compared_value {
  std::string what;                   // "yield", "pdaf corrupt", "lsc.falloff_pct (r) mean"
  std::optional<double> now, before;  // per cent for shares
  std::optional<double> p;            // two-sided; none where it cannot be tested
  bool marked = false;                // larger than chance, at the kind's bar
  double bar = kComparisonAlpha;      // the p a change of its kind must be below
};

struct lot_comparison {
  compared_value yield;
  std::vector<compared_value> reasons;  // every reason of either lot, largest now first
  std::vector<compared_value> means;    // each limited metric of both lots
  std::vector<compared_value> cpks;     // the same metrics' Cpk, not tested
};

// Two-sided p of the two-proportion z test; none where either side has no
// entries or the pooled share is 0 or 1.
std::optional<double> two_proportion_p(size_t x1, size_t n1, size_t x2, size_t n2);
// Two-sided p of a difference of means against the pooled sd; none below
// kMinModulesForMean modules a side or without a spread.
std::optional<double> mean_difference_p(double m1, double sd1, size_t n1, double m2, double sd2,
                                        size_t n2);

// `now` and `before` with their distributions.
lot_comparison compare_lots(const lot_summary& now, const lot_summary& before);

}  // namespace otptool
