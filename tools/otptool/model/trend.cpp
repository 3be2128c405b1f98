/*
 * Turns groups already summed into control charts and their alarms. analyse_trend drives it: it
 * splits the groups into series, works out each group's capability figures, marks the baseline
 * once per series, builds a yield chart and a mean and sd chart per metric, then judges the charts
 * that have a centre. A chart's values and baseline marks hold one slot per group, charted or not,
 * so one index serves them and the series' groups. Points and expected chance alarms add up over
 * all series, so they are complete only when it returns.
 */
#include "model/trend.h"

#include <cmath>

namespace otptool {

namespace {

struct moments {
  int64_t n;
  double mean, sd;  // sd: the sample's (n - 1)
};

// The values 1, 2 and 3 arrive as n 3, sum 6, sum of squares 14: 14 - 36 / 3 = 2 squared
// deviation, so sd = sqrt(2 / 2) = 1. No entries give mean and sd 0, one entry sd 0.
moments moments_of(const column_sums& s) {
  moments m{s.n, 0, 0};
  if (s.n >= 1)
    m.mean = s.sum / static_cast<double>(s.n);
  if (s.n >= 2) {
    const double ss = s.sum_squares - s.sum * s.sum / static_cast<double>(s.n);
    // With nearly equal values, rounding can leave the difference just below zero, and its root
    // would be NaN.
    m.sd = std::sqrt(std::max(0.0, ss) / static_cast<double>(s.n - 1));
  }
  return m;
}

// Whether group i of the series belongs to its baseline.
std::vector<bool> baseline_of(const trend_series& s, trend_by by, const baseline_rule& rule) {
  std::vector<bool> in(s.groups.size(), false);
  size_t taken = 0;
  for (size_t i = 0; i < s.groups.size(); ++i) {
    const trend_group& g = *s.groups[i];
    if (rule.until) {
      // Days are compared as text, which orders them rightly only as zero-padded year-month-day. A
      // small group can pass here; the chart builders drop it by size.
      const std::string day = by == trend_by::day && g.key ? *g.key : g.first_run.substr(0, 10);
      in[i] = day <= *rule.until;
    } else {
      // A group too small takes no place: if the third of 25 is, the baseline runs to the 21st.
      in[i] = taken < kDefaultBaselineGroups && g.entries >= kMinGroupSize;
      taken += in[i];
    }
  }
  return in;
}

void judge(trend_chart& c, size_t* charts, size_t* points, std::array<double, kRunRules>& chance) {
  std::vector<std::optional<chart_point>> p;
  for (const chart_value& v : c.values)
    p.push_back(v.value && v.z ? std::optional(chart_point{*v.value, *v.z}) : std::nullopt);
  c.alarms = find_alarms(p);
  ++*charts;
  size_t n = 0;
  for (const auto& x : p)
    n += x.has_value();
  *points += n;
  // Counts the overlapping windows: 20 charted points hold 18 windows of 3. The test against the
  // window keeps the unsigned subtraction from wrapping on a short chart.
  for (size_t r = 0; r < kRunRules; ++r) {
    const size_t window = run_rules()[r].points;
    if (n >= window)
      chance[r] += static_cast<double>(n - window + 1) * run_rules()[r].chance;
  }
}

std::string too_short(size_t groups) {
  return "the baseline has " + std::to_string(groups) + " group" + (groups == 1 ? "" : "s") +
         " big enough to chart (at least " + std::to_string(kMinBaselineGroups) + ")";
}

trend_chart yield_chart(const trend_series& s, const std::vector<bool>& base) {
  trend_chart c{"yield", {}, std::vector<bool>(s.groups.size(), false), 0, std::nullopt, "", {}};
  int64_t ok = 0, all = 0;
  for (size_t i = 0; i < s.groups.size(); ++i) {
    if (base[i] && s.groups[i]->entries >= kMinGroupSize) {
      c.in_baseline[i] = true;
      ok += s.groups[i]->ok;
      all += s.groups[i]->entries;
      ++c.baseline_groups;
    }
  }
  // Pooled, so large groups weigh more: 9 of 10 and 50 of 100 give 59 / 110, about 0.54, not the
  // 0.70 of averaged shares.
  const double p = all > 0 ? static_cast<double>(ok) / static_cast<double>(all) : 0;
  if (c.baseline_groups < kMinBaselineGroups)
    c.not_charted = too_short(c.baseline_groups);
  else if (p == 0 || p == 1)
    c.not_charted = "the baseline's yield is " + std::string(p == 1 ? "100" : "0") +
                    " %: a share without spread sets no limits";
  else
    c.centre = p;
  // Every group gets a slot, even an empty one. A share of 0 or 1 makes sigma 0, so z is divided
  // out only once a centre is set.
  for (const trend_group* g : s.groups) {
    chart_value v;
    if (g->entries >= kMinGroupSize) {
      v.value = static_cast<double>(g->ok) / static_cast<double>(g->entries);
      if (c.centre) {
        v.limits = p_chart(p, static_cast<size_t>(g->entries));
        v.z = (*v.value - p) / v.limits->sigma;
      }
    }
    c.values.push_back(v);
  }
  return c;
}

// The X-bar and S charts of metric k.
std::array<trend_chart, 2> metric_charts(const trend_series& s, const std::vector<bool>& base,
                                         size_t k, const std::string& label) {
  const std::vector<bool> none(s.groups.size(), false);
  trend_chart mean{label + " mean", {}, none, 0, std::nullopt, "", {}};
  trend_chart sd{label + " sd", {}, none, 0, std::nullopt, "", {}};
  double sum = 0, ss = 0;
  int64_t n = 0, dof = 0;
  for (size_t i = 0; i < s.groups.size(); ++i) {
    const column_sums& c = s.groups[i]->columns[k];
    // The size that counts is how many entries have this metric, so a group can be in the yield's
    // baseline and not in this one.
    if (!base[i] || c.n < kMinGroupSize)
      continue;
    mean.in_baseline[i] = sd.in_baseline[i] = true;
    sum += c.sum;
    n += c.n;
    // Each group's spread is taken around its own mean, so drift between baseline groups does not
    // widen sbar and with it the limits.
    ss += std::max(0.0, c.sum_squares - c.sum * c.sum / static_cast<double>(c.n));
    dof += c.n - 1;
    ++mean.baseline_groups;
  }
  sd.baseline_groups = mean.baseline_groups;
  const double grand = n > 0 ? sum / static_cast<double>(n) : 0;
  const double sbar = dof > 0 ? std::sqrt(ss / static_cast<double>(dof)) : 0;
  if (mean.baseline_groups < kMinBaselineGroups) {
    mean.not_charted = sd.not_charted = too_short(mean.baseline_groups);
  } else if (sbar == 0) {
    mean.not_charted = sd.not_charted =
        "every module of the baseline has the same value: no spread sets limits";
  } else {
    mean.centre = grand;
    sd.centre = sbar;
  }
  for (const trend_group* g : s.groups) {
    const column_sums& c = g->columns[k];
    chart_value m, d;
    if (c.n >= kMinGroupSize) {
      const moments x = moments_of(c);
      m.value = x.mean;
      d.value = x.sd;
      if (mean.centre) {
        m.limits = xbar_chart(grand, sbar, static_cast<size_t>(c.n));
        m.z = (x.mean - grand) / m.limits->sigma;
        d.limits = s_chart(sbar, static_cast<size_t>(c.n));
        d.z = (x.sd - sbar) / d.limits->sigma;
      }
    }
    mean.values.push_back(m);
    sd.values.push_back(d);
  }
  return {mean, sd};
}

}  // namespace

const char* to_string(trend_by by) {
  switch (by) {
    case trend_by::day:
      return "day";
    case trend_by::lot:
      return "lot";
    case trend_by::station:
      return "station";
  }
  return "day";
}

double expected_by_chance(const spc_alarm& a, const trend_analysis& t) {
  return a.chance * static_cast<double>(t.points);
}

std::string group_name(const trend_group& g) {
  return g.key ? *g.key : "(none)";
}

trend_analysis analyse_trend(const std::vector<trend_group>& groups, trend_by by,
                             const std::vector<trend_metric>& metrics,
                             const baseline_rule& baseline) {
  trend_analysis a;
  for (const trend_group& g : groups) {
    // By day, only neighbours are compared, so a station's groups must come together, in the order
    // they are to be charted; a station that returns later starts another series.
    if (a.series.empty() || (by == trend_by::day && a.series.back().station != g.station)) {
      a.series.emplace_back();
      a.series.back().station = by == trend_by::day ? g.station : std::nullopt;
    }
    // Points into the caller's vector, which must outlive the analysis and not be resized
    // meanwhile.
    a.series.back().groups.push_back(&g);
  }
  for (trend_series& s : a.series) {
    for (const trend_group* g : s.groups) {
      std::vector<group_metric> row;
      for (size_t k = 0; k < metrics.size(); ++k) {
        const moments x = moments_of(g->columns[k]);
        row.push_back({x.n, capability_of(metrics[k].lower, metrics[k].upper,
                                          static_cast<size_t>(x.n), x.mean, x.sd)});
      }
      s.metrics.push_back(std::move(row));
    }
    const std::vector<bool> base = baseline_of(s, by, baseline);
    s.charts.push_back(yield_chart(s, base));
    for (size_t k = 0; k < metrics.size(); ++k) {
      for (trend_chart& c : metric_charts(s, base, k, metrics[k].label))
        s.charts.push_back(std::move(c));
    }
    for (trend_chart& c : s.charts) {
      if (c.centre)
        judge(c, &a.charts, &a.points, a.chance_alarms);
    }
  }
  return a;
}

}  // namespace otptool
