/*
 * Tests how far a lot differs from a baseline and marks the changes too large for chance.
 * compare_lots() reads two finished summaries, both of which must hold `distributions`, since they
 * are dereferenced without a check. It fills in yield, reasons, means and Cpk in turn, taking p
 * from the two test functions. Only when a kind's list is complete does mark() run over it,
 * because the bar depends on how many of its values got a p.
 */
#include "model/lot_comparison.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace otptool {

// For 90 of 100 against 80 of 100 the pooled share is 0.85, z is about 1.98 and p about 0.048.
std::optional<double> two_proportion_p(size_t x1, size_t n1, size_t x2, size_t n2) {
  if (n1 == 0 || n2 == 0)
    return std::nullopt;
  const double a = static_cast<double>(n1), b = static_cast<double>(n2);
  const double pooled = static_cast<double>(x1 + x2) / (a + b);
  // At a pooled share of 0 or 1 the standard error below is 0, and z would be 0 / 0.
  if (pooled <= 0 || pooled >= 1)
    return std::nullopt;
  const double z = (static_cast<double>(x1) / a - static_cast<double>(x2) / b) /
                   std::sqrt(pooled * (1 - pooled) * (1 / a + 1 / b));
  return std::erfc(std::fabs(z) / std::sqrt(2.0));
}

std::optional<double> mean_difference_p(double m1, double sd1, size_t n1, double m2, double sd2,
                                        size_t n2) {
  if (n1 < kMinModulesForMean || n2 < kMinModulesForMean)
    return std::nullopt;
  const double a = static_cast<double>(n1), b = static_cast<double>(n2);
  const double pooled = std::sqrt(((a - 1) * sd1 * sd1 + (b - 1) * sd2 * sd2) / (a + b - 2));
  // Written as a negation so that a NaN spread is turned away along with 0.
  if (!(pooled > 0))
    return std::nullopt;
  const double z = (m1 - m2) / (pooled * std::sqrt(1 / a + 1 / b));
  return std::erfc(std::fabs(z) / std::sqrt(2.0));
}

namespace {

double pct(size_t x, size_t n) {
  return 100.0 * static_cast<double>(x) / static_cast<double>(n);
}

// Marks the changes below the kind's bar: 0.05 over how many were tested.
void mark(std::vector<compared_value>& values) {
  size_t tested = 0;
  for (const compared_value& v : values)
    tested += v.p.has_value();
  for (compared_value& v : values) {
    // With five tested values the bar is 0.01, so a p of 0.048 stays unmarked. The floor of 1
    // avoids a division by 0 when nothing could be tested.
    v.bar = kComparisonAlpha / static_cast<double>(std::max<size_t>(tested, 1));
    v.marked = v.p && *v.p < v.bar;
  }
}

}  // namespace

lot_comparison compare_lots(const lot_summary& now, const lot_summary& before) {
  lot_comparison c;
  c.yield.what = "yield";
  if (now.entries > 0)
    c.yield.now = pct(now.ok, now.entries);
  if (before.entries > 0)
    c.yield.before = pct(before.ok, before.entries);
  c.yield.p = two_proportion_p(now.ok, now.entries, before.ok, before.entries);
  // Yield is a single test, so it is held to the undivided alpha and does not go through mark().
  c.yield.marked = c.yield.p && *c.yield.p < kComparisonAlpha;

  // Every reason of either lot, as a share of its entries.
  std::map<std::string, std::pair<size_t, size_t>> reasons;
  // A reason met in one lot only keeps the pair's initial 0 for the other, and so is tested
  // against a count of 0.
  for (const auto& [key, n] : now.distributions->why_counts)
    reasons[key].first = n;
  for (const auto& [key, n] : before.distributions->why_counts)
    reasons[key].second = n;
  for (const auto& [key, n] : reasons) {
    compared_value v;
    v.what = key;
    if (now.entries > 0)
      v.now = pct(n.first, now.entries);
    if (before.entries > 0)
      v.before = pct(n.second, before.entries);
    v.p = two_proportion_p(n.first, now.entries, n.second, before.entries);
    c.reasons.push_back(v);
  }
  // The map yields its keys in order, and the stable sort keeps that order among equal shares.
  std::stable_sort(c.reasons.begin(), c.reasons.end(),
                   [](const compared_value& a, const compared_value& b) {
                     return a.now.value_or(0) > b.now.value_or(0);
                   });
  mark(c.reasons);

  // Each limited metric both lots measured.
  for (const capability_row& a : now.capability) {
    // Rows are paired by label, so a metric bounded in only one of the lots is left out.
    const auto b = std::find_if(before.capability.begin(), before.capability.end(),
                                [&](const capability_row& r) { return r.label() == a.label(); });
    if (b == before.capability.end())
      continue;
    compared_value mean;
    mean.what = a.label() + " mean";
    mean.now = a.mean;
    mean.before = b->mean;
    if (a.mean && b->mean && a.sd && b->sd)
      mean.p = mean_difference_p(*a.mean, *a.sd, a.modules, *b->mean, *b->sd, b->modules);
    c.means.push_back(mean);
    compared_value cpk;
    cpk.what = a.label() + " Cpk";
    cpk.now = a.cpk;
    cpk.before = b->cpk;
    c.cpks.push_back(cpk);
  }
  mark(c.means);
  return c;
}

}  // namespace otptool
