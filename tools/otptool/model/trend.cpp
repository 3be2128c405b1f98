/*
 * Turns judged module groups into control charts and alarms. analyse_trend splits the groups into
 * series, picks each series' baseline, and has the yield and metric charts learn their limits from
 * it. The EWMA and CUSUM charts are then built from the z values of the finished yield and mean
 * charts, so they come second. Causes are matched to alarms next, and alarms are weighed against
 * chance last, since the bar depends on how many charts of all series have limits. Vectors kept
 * per group share the index of the series' groups, so a group that cannot be charted still takes
 * an empty place.
 */
#include "model/trend.h"

#include <algorithm>
#include <cmath>

namespace otptool {

namespace {

// Whether group i of the series belongs to its baseline.
std::vector<bool> baseline_of(const trend_series& s, trend_by by, const baseline_rule& rule) {
  // With a last day given, size plays no part here and the chart builders drop small groups
  // themselves. Without one, the first kDefaultBaselineGroups big enough are taken, and a small
  // group among them uses up no place.
  std::vector<bool> in(s.groups.size(), false);
  size_t taken = 0;
  for (size_t i = 0; i < s.groups.size(); ++i) {
    const trend_group& g = *s.groups[i];
    if (rule.until) {
      // Days are compared as text, which follows the calendar only while they are written year,
      // month, day with leading zeros. A group without a key falls back to the first ten
      // characters of its first run's start.
      const std::string day = by == trend_by::day && g.key ? *g.key : g.first_run.substr(0, 10);
      in[i] = day <= *rule.until;
    } else {
      in[i] = taken < kDefaultBaselineGroups && g.entries >= kMinGroupSize;
      taken += in[i];
    }
  }
  return in;
}

// The causes recorded against a series' groups.
struct series_causes {
  const trend_series& s;
  const std::vector<assigned_cause>& all;
  // The first cause recorded against group i on chart `chart` (none).
  const assigned_cause* of(size_t i, const std::string& chart) const {
    // A group without a key goes by "(none)", so a cause recorded under that name reaches it.
    const std::string group = group_name(*s.groups[i]);
    for (const assigned_cause& c : all) {
      if (c.covers(s.station, group, chart))
        return &c;
    }
    return nullptr;
  }
};

// A group without a value or z becomes an empty place instead of being dropped, so that the
// positions find_alarms reports remain group indices.
std::vector<std::optional<chart_point>> points_of(const trend_chart& c) {
  std::vector<std::optional<chart_point>> p;
  for (const chart_value& v : c.values)
    p.push_back(v.value && v.z ? std::optional(chart_point{*v.value, *v.z, std::nullopt})
                               : std::nullopt);
  return p;
}

// The run rules over a p, X-bar or S chart.
void judge(trend_chart& c, std::vector<std::optional<chart_point>> p, trend_analysis& a) {
  c.alarms = find_alarms(p);
  const size_t n = charted_points(c);
  ++a.charts;
  a.points += n;
  for (size_t r = 0; r < kRunRules; ++r) {
    // n points hold n - window + 1 overlapping windows: 30 points and a window of 8 give 23. The
    // test below keeps the unsigned subtraction from wrapping when the chart is shorter than the
    // window.
    const size_t window = run_rules()[r].points;
    if (n >= window)
      a.chance_alarms[r] += static_cast<double>(n - window + 1) * run_rules()[r].chance;
  }
}

std::string too_short(size_t groups) {
  return "the baseline has " + std::to_string(groups) + " group" + (groups == 1 ? "" : "s") +
         " big enough to chart (at least " + std::to_string(kMinBaselineGroups) + ")";
}

// Leaves out of the baseline the groups `beyond` finds past the limits the
// baseline sets, and again, until none is (or too few would be left).
template <typename Beyond>
void learn_baseline(trend_chart& c, const Beyond& beyond) {
  for (;;) {
    // Groups are collected first and removed after the scan, so that every group in a pass is
    // tested against the same limits. Removing one at once would shift the limits for those after
    // it.
    std::vector<size_t> out;
    for (size_t i = 0; i < c.in_baseline.size(); ++i) {
      if (c.in_baseline[i] && beyond(c, i))
        out.push_back(i);
    }
    // A pass is applied whole or not at all: with 7 groups and 3 beyond, 4 would remain, fewer
    // than kMinBaselineGroups, so all 7 stay. The loop ends because every further pass removes at
    // least one group.
    if (out.empty() || c.baseline_groups - out.size() < kMinBaselineGroups)
      return;
    for (size_t i : out) {
      c.in_baseline[i] = false;
      c.left_out.push_back(i);
    }
    c.baseline_groups -= out.size();
    // A later pass can find a lower index than an earlier one did, so the list is put back in
    // group order.
    std::sort(c.left_out.begin(), c.left_out.end());
  }
}

// Counts are summed before dividing, so large groups weigh more: 90 of 100 and 10 of 20 give 100 /
// 120 = 0.833, not the 0.70 that averaging the two yields would. An empty baseline gives 0.
double baseline_share(const trend_series& s, const trend_chart& c) {
  int64_t ok = 0, all = 0;
  for (size_t i = 0; i < s.groups.size(); ++i) {
    if (c.in_baseline[i]) {
      ok += s.groups[i]->ok;
      all += s.groups[i]->entries;
    }
  }
  return all > 0 ? static_cast<double>(ok) / static_cast<double>(all) : 0;
}

trend_chart yield_chart(const trend_series& s, const std::vector<bool>& base,
                        const series_causes& causes, trend_analysis& a) {
  trend_chart c;
  c.name = "yield";
  c.kind = chart_kind::p;
  c.in_baseline.assign(s.groups.size(), false);
  for (size_t i = 0; i < s.groups.size(); ++i) {
    // The size is tested again because a baseline chosen by day may contain small groups.
    if (base[i] && s.groups[i]->entries >= kMinGroupSize) {
      if (causes.of(i, c.name)) {
        // Kept apart from left_out, which holds only groups the limits themselves excluded. A
        // group listed here never enters the learning below.
        c.left_out_for_cause.push_back(i);
        continue;
      }
      c.in_baseline[i] = true;
      ++c.baseline_groups;
    }
  }
  if (c.baseline_groups >= kMinBaselineGroups) {
    // The share is worked out anew on each call, from the baseline as it stands in that pass.
    learn_baseline(c, [&](const trend_chart& chart, size_t i) {
      const double p = baseline_share(s, chart);
      // At a share of 0 or 1 the binomial sigma is 0, so no distance can be measured and no group
      // is put out.
      if (p == 0 || p == 1)
        return false;
      const trend_group& g = *s.groups[i];
      const control_limits l = p_chart(p, static_cast<size_t>(g.entries));
      const double v = static_cast<double>(g.ok) / static_cast<double>(g.entries);
      return std::abs(v - p) > 3 * l.sigma;
    });
  }
  // Taken after learning, so that it reflects the groups that remain. This same p gives the
  // centre, the limits and every z below.
  const double p = baseline_share(s, c);
  if (c.baseline_groups < kMinBaselineGroups)
    c.not_charted = too_short(c.baseline_groups);
  else if (p == 0 || p == 1)
    c.not_charted = "the baseline's yield is " + std::string(p == 1 ? "100" : "0") +
                    " %: a share without spread sets no limits";
  else
    c.centre = p;
  std::vector<std::optional<chart_point>> points;
  // Every group of the series is placed against the limits, not just the baseline's. One big
  // enough keeps its yield as a value even when the chart has no limits.
  for (const trend_group* g : s.groups) {
    chart_value v;
    std::optional<chart_point> point;
    if (g->entries >= kMinGroupSize) {
      v.value = static_cast<double>(g->ok) / static_cast<double>(g->entries);
      if (c.centre) {
        // Sigma follows each group's own size. With p = 0.9 and 100 entries it is sqrt(0.09 / 100)
        // = 0.03, so a yield of 0.84 has z = -2.
        v.limits = p_chart(p, static_cast<size_t>(g->entries));
        v.z = (*v.value - p) / v.limits->sigma;
        // The counts and p go along with z, so that the run rules have the binomial itself at
        // hand.
        point = chart_point{*v.value, *v.z, binomial_point{g->entries, g->ok, p}};
      }
    }
    c.values.push_back(v);
    points.push_back(point);
  }
  if (c.centre)
    judge(c, std::move(points), a);
  return c;
}

// The X-bar and S charts of metric k, from a baseline of groups neither of
// whose points is beyond the limits the others set.
std::array<trend_chart, 2> metric_charts(const trend_series& s, const std::vector<bool>& base,
                                         const series_causes& causes, size_t k,
                                         const std::string& label, trend_analysis& a) {
  // Only mean's baseline is learned; sd receives a copy once it is final.
  trend_chart mean, sd;
  mean.name = label + " mean";
  mean.kind = chart_kind::xbar;
  sd.name = label + " sd";
  sd.kind = chart_kind::s;
  mean.in_baseline.assign(s.groups.size(), false);
  std::vector<column_moments> m;
  for (size_t i = 0; i < s.groups.size(); ++i) {
    // Moments are stored even for groups too small to chart, so that m[i] always belongs to
    // s.groups[i].
    m.push_back(moments_of(s.groups[i]->columns[k]));
    if (base[i] && m.back().n >= kMinGroupSize) {
      // The two charts share a baseline: a cause on either leaves both.
      if (causes.of(i, mean.name) || causes.of(i, sd.name)) {
        mean.left_out_for_cause.push_back(i);
        continue;
      }
      mean.in_baseline[i] = true;
      ++mean.baseline_groups;
    }
  }
  // The grand mean (weighted by size) and pooled sd of the baseline.
  auto pooled = [&](const trend_chart& c) {
    // Groups of 10 and 30 values with means 1 and 2 give 70 / 40 = 1.75. With sds 1 and 2 the
    // pooled sd is sqrt((9 * 1 + 29 * 4) / 38) = 1.81: each variance is weighted by its degrees of
    // freedom, one fewer than its size.
    double sum = 0, ss = 0;
    int64_t n = 0, dof = 0;
    for (size_t i = 0; i < m.size(); ++i) {
      if (!c.in_baseline[i])
        continue;
      sum += static_cast<double>(m[i].n) * m[i].mean;
      n += m[i].n;
      ss += static_cast<double>(m[i].n - 1) * m[i].sd * m[i].sd;
      dof += m[i].n - 1;
    }
    return std::pair{n > 0 ? sum / static_cast<double>(n) : 0,
                     dof > 0 ? std::sqrt(ss / static_cast<double>(dof)) : 0};
  };
  if (mean.baseline_groups >= kMinBaselineGroups) {
    learn_baseline(mean, [&](const trend_chart& c, size_t i) {
      const auto [grand, sbar] = pooled(c);
      // Without spread the limits would have no width, and the smallest difference in a mean would
      // put a group out.
      if (sbar == 0)
        return false;
      const size_t n = static_cast<size_t>(m[i].n);
      const control_limits x = xbar_chart(grand, sbar, n), d = s_chart(sbar, n);
      // Being past either chart's limits removes the group from both, since the limits of the
      // means are themselves built on the pooled sd.
      return m[i].mean < x.lower || m[i].mean > x.upper || m[i].sd < d.lower || m[i].sd > d.upper;
    });
  }
  // Pooled again after learning, because the last pass may have changed the baseline. These two
  // values set the centres, limits and z of both charts.
  const auto [grand, sbar] = pooled(mean);
  if (mean.baseline_groups < kMinBaselineGroups) {
    mean.not_charted = too_short(mean.baseline_groups);
  } else if (sbar == 0) {
    mean.not_charted =
        "no spread: every module of the baseline has the same value, which sets "
        "no limits";
  } else {
    // Both centres are set together or not at all, which is why the tests on mean.centre below
    // stand for the sd chart too.
    mean.centre = grand;
    sd.centre = sbar;
  }
  // Copied only now, when learning and the reason for not charting are settled.
  sd.in_baseline = mean.in_baseline;
  sd.baseline_groups = mean.baseline_groups;
  sd.left_out = mean.left_out;
  sd.left_out_for_cause = mean.left_out_for_cause;
  sd.not_charted = mean.not_charted;
  for (const column_moments& x : m) {
    chart_value cm, cd;
    if (x.n >= kMinGroupSize) {
      cm.value = x.mean;
      cd.value = x.sd;
      if (mean.centre) {
        const size_t n = static_cast<size_t>(x.n);
        cm.limits = xbar_chart(grand, sbar, n);
        cm.z = (x.mean - grand) / cm.limits->sigma;
        cd.limits = s_chart(sbar, n);
        cd.z = (x.sd - sbar) / cd.limits->sigma;
      }
    }
    mean.values.push_back(cm);
    sd.values.push_back(cd);
  }
  if (mean.centre) {
    // Each call counts a chart and its points in the analysis, so a metric with limits adds two
    // charts.
    judge(mean, points_of(mean), a);
    judge(sd, points_of(sd), a);
  }
  return {mean, sd};
}

// The EWMA or CUSUM chart of a charted p or X-bar chart's standardised
// points.
trend_chart shift_chart_of(const trend_series& s, const trend_chart& of, chart_kind kind) {
  trend_chart c;
  c.name = of.name + (kind == chart_kind::ewma ? " EWMA" : " CUSUM");
  c.kind = kind;
  c.in_baseline = of.in_baseline;
  c.baseline_groups = of.baseline_groups;
  c.left_out = of.left_out;
  c.left_out_for_cause = of.left_out_for_cause;
  // The points are already in sigmas from the source chart's centre, so this one is centred on 0.
  // Having a centre also makes it count among the charts that share the bar.
  c.centre = 0.0;
  // A yield's points as the normal scores of their binomials.
  std::vector<std::optional<double>> z;
  // of.values and s.groups run in step, which lets the yield's counts be fetched by the same
  // index. A z is present only where the chart has a centre, so reading of.centre is valid in the
  // branch below.
  for (size_t i = 0; i < of.values.size(); ++i) {
    const chart_value& v = of.values[i];
    if (v.z && of.kind == chart_kind::p)
      z.push_back(normal_score({s.groups[i]->entries, s.groups[i]->ok, *of.centre}));
    else
      z.push_back(v.z);
  }
  const shift_chart sc = kind == chart_kind::ewma ? ewma_chart(z) : cusum_chart(z);
  // Dividing the limit by its multiplier gives the statistic's own sigma. A statistic exactly at
  // its limit therefore gets z equal to kEwmaL or kCusumH.
  const double scale = kind == chart_kind::ewma ? kEwmaL : kCusumH;
  for (const std::optional<shift_point>& p : sc.points) {
    chart_value v;
    if (p) {
      v.value = p->statistic;
      v.limits = control_limits{0, -p->limit, p->limit, p->limit / scale};
      v.z = p->statistic / v.limits->sigma;
    }
    c.values.push_back(v);
  }
  // The alarms come from the shift chart itself, not from the run rules. As judge is not called,
  // these charts stay out of the analysis' charts, points and chance_alarms.
  c.alarms = sc.alarms;
  c.false_alarm = sc.false_alarm;
  c.in_control_arl = sc.in_control_arl;
  return c;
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

const char* to_string(chart_kind k) {
  switch (k) {
    case chart_kind::p:
      return "p";
    case chart_kind::xbar:
      return "xbar";
    case chart_kind::s:
      return "s";
    case chart_kind::ewma:
      return "ewma";
    case chart_kind::cusum:
      return "cusum";
  }
  return "p";
}

column_moments moments_of(const column_sums& s) {
  column_moments m{s.n, 0, 0};
  if (s.n < 1)
    return m;
  // Tested on the extremes, because rounding in the sums could leave a tiny spread where there is
  // none.
  if (s.min == s.max) {
    m.mean = s.min;  // every value the same: exactly it, and no spread
    return m;
  }
  const double n = static_cast<double>(s.n);
  // The sums are of differences from the reference, so it is added back to the mean; the spread
  // needs no such correction.
  m.mean = s.reference + s.sum / n;
  if (s.n >= 2) {
    // With reference 10 and values 11 and 13, sum is 4 and sum_squares 10, so ss = 10 - 16 / 2 = 2
    // and the sd is sqrt(2 / 1) = 1.41. Rounding can push ss just below 0, which max keeps out of
    // the square root.
    const double ss = s.sum_squares - s.sum * s.sum / n;
    m.sd = std::sqrt(std::max(0.0, ss) / (n - 1));
    // The scale is at least 1, so for values near 0 the threshold is an absolute kResolution and
    // does not shrink with them.
    const double scale = std::max({1.0, std::abs(s.min), std::abs(s.max)});
    if (m.sd <= kResolution * scale)
      m.sd = 0;
  }
  return m;
}

// Counts z, not value: a group big enough on a chart without limits has a value but no place
// against them.
size_t charted_points(const trend_chart& c) {
  size_t n = 0;
  for (const chart_value& v : c.values)
    n += v.z.has_value();
  return n;
}

bool counts(const trend_chart& c, size_t alarm) {
  // Needs a finished analysis: causes must have one entry per alarm, and by_chance must have been
  // set. The index is not checked.
  return !c.alarms[alarm].by_chance && !c.causes[alarm];
}

// The results point into the analysis and its causes, so both must stay alive and unchanged while
// the list is in use.
std::vector<trend_alarm> alarms_in_order(const trend_analysis& a) {
  std::vector<trend_alarm> out;
  for (size_t s = 0; s < a.series.size(); ++s) {
    for (size_t c = 0; c < a.series[s].charts.size(); ++c) {
      const trend_chart& chart = a.series[s].charts[c];
      for (size_t k = 0; k < chart.alarms.size(); ++k)
        out.push_back({s, c, &chart.alarms[k], chart.causes[k]});
    }
  }
  // 0: counts, 1: acknowledged, 2: chance alone raises it often.
  auto place = [](const trend_alarm& x) { return x.alarm->by_chance ? 2 : x.cause ? 1 : 0; };
  // Only alarms that count are ranked by expected; the others compare equal within their place,
  // and the stable sort leaves them in chart order. An alarm that is both acknowledged and likely
  // by chance goes last.
  std::stable_sort(out.begin(), out.end(), [&](const trend_alarm& x, const trend_alarm& y) {
    if (place(x) != place(y))
      return place(x) < place(y);
    return place(x) == 0 && x.alarm->expected < y.alarm->expected;
  });
  return out;
}

bool assigned_cause::covers(const std::optional<std::string>& series_station,
                            const std::string& group_key, const std::string& chart_name) const {
  // Two absent stations compare equal, which is how a cause without a station matches a series by
  // lot or by station.
  if (station != series_station || group != group_key)
    return false;
  // A cause on "yield" also covers "yield EWMA" and "yield CUSUM", but one recorded on "yield
  // EWMA" covers neither of the others.
  return !chart || *chart == chart_name || chart_name == *chart + " EWMA" ||
         chart_name == *chart + " CUSUM";
}

std::optional<metric_bounds> trend_metric::bounds_for(
    const std::optional<std::string>& station) const {
  if (station) {
    const auto own = stations.find(*station);
    if (own != stations.end())
      return own->second;
  }
  // When common is false, lower and upper are borrowed from one station and must not be applied to
  // another.
  if (!common)
    return std::nullopt;
  return metric_bounds{lower, upper};
}

std::string group_name(const trend_group& g) {
  return g.key ? *g.key : "(none)";
}

trend_analysis analyse_trend(const std::vector<trend_group>& groups, trend_by by,
                             const std::vector<trend_metric>& metrics,
                             const baseline_rule& baseline,
                             const std::vector<assigned_cause>& causes) {
  trend_analysis a;
  for (const trend_group& g : groups) {
    // By day, a new series starts whenever the station changes from the group before, so a
    // station's groups must arrive next to each other or it gets several series. By lot or
    // station, all groups form one series.
    if (a.series.empty() || (by == trend_by::day && a.series.back().station != g.station)) {
      a.series.emplace_back();
      a.series.back().station = by == trend_by::day ? g.station : std::nullopt;
    }
    // The series keeps pointers into groups, so the caller's vector must outlive the analysis.
    a.series.back().groups.push_back(&g);
  }
  for (trend_series& s : a.series) {
    for (const trend_group* g : s.groups) {
      std::vector<group_metric> row;
      // By station, each group is a station; by day, the series is.
      const std::optional<std::string> station = by == trend_by::station ? g->key : s.station;
      for (size_t k = 0; k < metrics.size(); ++k) {
        const column_moments x = moments_of(g->columns[k]);
        const std::optional<metric_bounds> b = metrics[k].bounds_for(station);
        // Without bounds the 0 is only a filler for the upper limit. The figures judged against it
        // are discarded below, and just the mean and sd are kept.
        capability_figures f = capability_of(b ? b->lower : std::nullopt, b ? b->upper : 0,
                                             static_cast<size_t>(x.n), x.mean, x.sd);
        if (!b) {
          capability_figures spread;
          spread.mean = f.mean;
          spread.sd = f.sd;
          f = spread;
        }
        row.push_back({x.n, f, b});
      }
      s.metrics.push_back(std::move(row));
    }
    const std::vector<bool> base = baseline_of(s, by, baseline);
    const series_causes recorded{s, causes};
    std::vector<trend_chart> shifts;
    s.charts.push_back(yield_chart(s, base, recorded, a));
    for (size_t k = 0; k < metrics.size(); ++k) {
      for (trend_chart& c : metric_charts(s, base, recorded, k, metrics[k].label, a))
        s.charts.push_back(std::move(c));
    }
    // The small-shift charts of the yield and of each mean, after them.
    for (size_t i = 0, n = s.charts.size(); i < n; ++i) {
      // An S chart gets no shift charts, and a chart without a centre has no z to accumulate.
      if (s.charts[i].centre && s.charts[i].kind != chart_kind::s) {
        for (chart_kind kind : {chart_kind::ewma, chart_kind::cusum})
          shifts.push_back(shift_chart_of(s, s.charts[i], kind));
      }
    }
    for (trend_chart& c : shifts)
      s.charts.push_back(std::move(c));
    // An alarm is acknowledged by a cause recorded against any of its
    // points.
    for (trend_chart& c : s.charts) {
      for (const spc_alarm& al : c.alarms) {
        const assigned_cause* found = nullptr;
        // The search runs from the first point to the last inclusive and stops at the first cause.
        // A null is stored when there is none, which keeps causes in step with alarms.
        for (size_t i = al.first; i <= al.last && !found; ++i)
          found = recorded.of(i, c.name);
        c.causes.push_back(found);
      }
    }
  }
  // Each alarm weighed against its chart's share of the trend's 5 %.
  for (const trend_series& s : a.series) {
    for (const trend_chart& c : s.charts)
      a.charted_charts += c.centre.has_value();
  }
  // With 10 charted charts a bar of 5 % becomes 0.5 % each. The max avoids dividing by zero when
  // no chart has limits.
  a.chart_bar = kChartBar / static_cast<double>(std::max<size_t>(1, a.charted_charts));
  for (trend_series& s : a.series) {
    for (trend_chart& c : s.charts) {
      if (!c.centre)
        continue;
      const bool shift = c.kind == chart_kind::ewma || c.kind == chart_kind::cusum;
      // A run-rule chart splits its share again among its rules: with five rules, 0.5 % becomes
      // 0.1 %, so an alarm expected 0.002 times is put down to chance there but not on a shift
      // chart.
      const double bar = shift ? a.chart_bar : a.chart_bar / kRunRules;
      for (spc_alarm& al : c.alarms)
        al.by_chance = al.expected >= bar;
      // Alarms at or above the bar do not count, so a shift chart's chance of one that does is
      // capped at the bar.
      c.false_alarm = shift ? std::min(c.false_alarm, a.chart_bar)
                            : shewhart_false_alarm(charted_points(c), a.chart_bar / kRunRules);
    }
  }
  return a;
}

}  // namespace otptool
