/*
 * Reads a line's trend from the database once and turns it into a page, a JSON document or
 * sentences. The limits are settled first, because the metrics they bound decide which columns the
 * groups are queried for; the analysis then runs over the groups and causes stored in the same
 * view. The writers take that finished view as const, and the JSON output reuses the alarm
 * sentence, so both tell an alarm in the same words.
 */
#include "line/trend_view.h"

#include "io/names.h"
#include "io/printf_string.h"
#include "output/json_writer.h"
#include "parse/limits_file.h"
#include "run/run_plan.h"
#include "run/tool_error.h"
#include "store/alarm_causes.h"
#include "store/trend_query.h"

namespace otptool {

namespace {

// Null stands in for a missing number, so a key written just before the call still gets its value.
void json_optional(json_writer& w, const std::optional<double>& v) {
  if (v)
    w.number(*v);
  else
    w.null();
}

void json_text(json_writer& w, const std::optional<std::string>& v) {
  if (v)
    w.value(utf8_text(*v));
  else
    w.null();
}

// A limits file named in the request wins over what the database holds. Each path sets `source`
// before it returns, because the outputs quote it to say where the limits came from.
station_limits trend_limits(const trend_request& o, database& db, std::string& source) {
  if (!o.limits_file.empty()) {
    source = "the limits file " + quoted_name(o.limits_file);
    std::optional<std::string> text;
    return load_station_limits(o.limits_file, text);
  }
  // A failed query raises here, while an empty optional is an ordinary answer: no limits recorded,
  // which leads to an empty metric list.
  const std::optional<recorded_limits> recorded = value_or_raise(latest_limits(db, o.filter));
  if (!recorded) {
    source = "none recorded: only the yield is charted";
    return {};
  }
  source = "as recorded with run " + std::to_string(recorded->run_id);
  return value_or_raise(read_station_limits(recorded->text),
                        "the limits recorded with run " + std::to_string(recorded->run_id) + ": ");
}

// Every metric some limits bound, common or a station's own, in the
// metrics' order, with each station's own limits beside the common ones.
std::vector<trend_metric> trend_metrics(const station_limits& bounds) {
  // The union only decides which metrics are listed and in what order. If stations A and B both
  // bound a metric that has no common bound, the one inserted first stays in it.
  limits any = bounds.common;
  for (const auto& [station, own] : bounds.stations)
    any.insert(own.begin(), own.end());  // a common bound stays where there is one
  std::vector<trend_metric> metrics;
  for (const limited_metric& m : limited_metrics(any)) {
    trend_metric t{m.label(), csv_column(*m.m, m.plane), m.lower, m.upper, true, {}};
    // False means that the lower and upper taken above come from some station's own limits, so
    // they must not be read as common ones.
    t.common = bounds.common.count(limit_key(*m.m)) > 0;
    for (const auto& [station, own] : bounds.stations) {
      if (own.count(limit_key(*m.m)) == 0)
        continue;
      // One limits key can stand for several planes of a metric, so a station's bound is matched
      // on both the metric and the plane.
      for (const limited_metric& o : limited_metrics(own)) {
        if (o.m == m.m && o.plane == m.plane)
          t.stations[station] = {o.lower, o.upper};
      }
    }
    metrics.push_back(std::move(t));
  }
  return metrics;
}

// A group of a series as its JSON object.
void write_group(json_writer& g, const trend_series& s, size_t i,
                 const std::vector<trend_metric>& metrics) {
  // The series holds pointers to groups that live in the view, so the view must outlive this call.
  const trend_group& x = *s.groups[i];
  g.begin_object().key("group");
  json_text(g, x.key);
  g.key("first_run").value(x.first_run).key("entries").value(x.entries);
  g.key("ok").value(x.ok).key("fail").value(x.fail).key("rejected").value(x.rejected);
  g.key("unreadable").value(x.unreadable).key("warned").value(x.warned);
  g.key("dated_by_module").value(x.dated_by_module).key("yield");
  // The cast keeps the division from truncating: 195 ok of 200 entries gives 0.975. A group
  // without entries gets null rather than a division by zero.
  json_optional(
      g, x.entries > 0 ? std::optional(static_cast<double>(x.ok) / x.entries) : std::nullopt);
  g.key("first_judged").value(x.first_judged).key("first_pass_yield");
  // First-pass and final yield share the denominator first_judged, unlike the yield above, which
  // is over entries. With 40 first judged, 36 first ok and 39 finally ok, they are 0.9 and 0.975.
  json_optional(g, x.first_judged > 0
                       ? std::optional(static_cast<double>(x.first_ok) / x.first_judged)
                       : std::nullopt);
  g.key("final_yield");
  json_optional(g, x.first_judged > 0
                       ? std::optional(static_cast<double>(x.final_ok) / x.first_judged)
                       : std::nullopt);
  g.key("error_shares").begin_object();
  // Index b is the bit's position in the error mask. Bits with a count of zero are left out, so a
  // missing name means a share of 0; 3 of 120 entries gives 0.025.
  for (size_t b = 0; b < x.bits.size(); ++b) {
    if (x.bits[b] > 0)
      g.key(error_names(1u << b)[0]).number(static_cast<double>(x.bits[b]) / x.entries);
  }
  g.end_object().key("metrics").begin_array();
  for (size_t k = 0; k < metrics.size(); ++k) {
    // Indexed by group, then by metric, so `metrics` must be the same list, in the same order,
    // that the analysis was given.
    const group_metric& m = s.metrics[i][k];
    g.begin_object().key("metric").value(metrics[k].label).key("lower");
    // The lower bound is optional even where bounds exist, so null means either no bounds at all
    // or bounds without a lower end.
    json_optional(g, m.bounds ? m.bounds->lower : std::nullopt);
    g.key("upper");
    json_optional(g, m.bounds ? std::optional(m.bounds->upper) : std::nullopt);
    g.key("modules").value(m.n);
    g.key("mean");
    json_optional(g, m.figures.mean);
    g.key("sd");
    json_optional(g, m.figures.sd);
    g.key("cp");
    json_optional(g, m.figures.cp);
    g.key("cpk");
    json_optional(g, m.figures.cpk);
    g.key("cp_low");
    json_optional(g, m.figures.cp_low);
    g.key("cp_high");
    json_optional(g, m.figures.cp_high);
    g.key("cpk_low");
    json_optional(g, m.figures.cpk_low);
    g.key("cpk_high");
    json_optional(g, m.figures.cpk_high);
    g.end_object();
  }
  // A group below kMinGroupSize is still written with its figures; this flag tells the reader that
  // it was too small to chart.
  g.end_array().key("charted").value(x.entries >= kMinGroupSize).end_object();
}

// Writes a complete object, so the caller must already have written a key or opened an array.
void write_cause(json_writer& w, const assigned_cause& c) {
  w.begin_object().key("id").value(c.id).key("station");
  json_text(w, c.station);
  w.key("group").value(utf8_text(c.group)).key("chart");
  json_text(w, c.chart);
  w.key("cause").value(utf8_text(c.cause)).key("who").value(utf8_text(c.who));
  w.key("recorded_at").value(c.recorded_at).end_object();
}

// A chart of a series as its JSON object: its points and its alarms.
void write_chart(json_writer& g, const trend_chart& c, const trend_series& s, trend_by by) {
  g.begin_object().key("chart").value(c.name).key("kind").value(to_string(c.kind));
  g.key("baseline_groups").value(c.baseline_groups).key("baseline_left_out").begin_array();
  // These are indices into the series' groups, written as the groups' keys so that a reader need
  // not count positions.
  for (size_t i : c.left_out)
    json_text(g, s.groups[i]->key);
  g.end_array().key("baseline_left_out_for_cause").begin_array();
  for (size_t i : c.left_out_for_cause)
    json_text(g, s.groups[i]->key);
  g.end_array();
  g.key("false_alarm").number(c.false_alarm).key("in_control_arl");
  json_optional(g, c.in_control_arl);
  g.key("centre");
  json_optional(g, c.centre);
  // Exactly one of centre and not_charted is null: a chart without a centre line gives its reason
  // here.
  g.key("not_charted");
  json_text(g, c.centre ? std::nullopt : std::optional(c.not_charted));
  g.key("points").begin_array();
  // Points carry no group key. They stand in the order of the series' groups, and a group without
  // a value keeps its place as nulls, so position alone links the two arrays.
  for (const chart_value& v : c.values) {
    g.begin_object().key("value");
    json_optional(g, v.value);
    g.key("lower");
    json_optional(g, v.limits ? std::optional(v.limits->lower) : std::nullopt);
    g.key("upper");
    json_optional(g, v.limits ? std::optional(v.limits->upper) : std::nullopt);
    g.key("z");
    json_optional(g, v.z);
    g.end_object();
  }
  g.end_array().key("alarms").begin_array();
  for (size_t k = 0; k < c.alarms.size(); ++k) {
    const spc_alarm& al = c.alarms[k];
    g.begin_object().key("rule").value(rule_info(al.rule).key);
    // The side is above or below even for a trend rule; the rising or falling wording appears only
    // in the sentence under "text".
    g.key("side").value(al.side > 0 ? "above" : "below");
    g.key("points").value(al.points).key("beyond").value(al.beyond);
    g.key("chance").number(al.chance);
    g.key("expected_by_chance").number(al.expected);
    g.key("by_chance").value(al.by_chance).key("chance_is_bound").value(al.bound);
    // The causes run parallel to the alarms, so index k must pick the same alarm in both.
    g.key("counts").value(counts(c, k)).key("cause");
    if (c.causes[k])
      write_cause(g, *c.causes[k]);
    else
      g.null();
    g.key("first");
    json_text(g, s.groups[al.first]->key);
    g.key("last");
    json_text(g, s.groups[al.last]->key);
    g.key("text").value(utf8_text(alarm_line(c, al, s, by))).end_object();
  }
  g.end_array().end_object();
}

}  // namespace

// Only exactly one is singular, so a count of 0 gives "days".
std::string plural(trend_by by, size_t n) {
  const std::string noun = to_string(by);
  return n == 1 ? noun : noun + "s";
}

// "af.distance mean: 8 days in a row above the centre line, 2026-12-14 to
// 2026-12-21, station B"
std::string alarm_line(const trend_chart& c, const spc_alarm& a, const trend_series& s,
                       trend_by by) {
  // Counts only the groups that have a z, both ends included. An alarm over indices 3 to 6 with no
  // z at 4 is told as 3 groups, although the range named later spans four.
  size_t span = 0;
  for (size_t i = a.first; i <= a.last; ++i)
    span += c.values[i].z.has_value();
  const run_rule_info& rule = rule_info(a.rule);
  // For a trend rule the sign of the side tells direction, otherwise the position relative to the
  // centre line.
  const char* side = rule.trend   ? (a.side > 0 ? "rising" : "falling")
                     : a.side > 0 ? "above"
                                  : "below";
  const std::string count =
      span == 1 ? "a " + std::string(to_string(by)) : std::to_string(span) + " " + plural(by, span);
  std::string what = rule.sentence;
  for (const auto& [field, text] : {std::pair<std::string, std::string>{"{count}", count},
                                    {"{groups}", plural(by, 2)},
                                    {"{side}", side}}) {
    // Replaces each occurrence of a field. The search starts from the front again after a
    // replacement, so a text put in must not contain the field it replaces, or the loop would not
    // end.
    for (size_t at; (at = what.find(field)) != std::string::npos;)
      what.replace(at, field.size(), text);
  }
  std::string line = c.name + ": " + what + ", " + quoted_name(group_name(*s.groups[a.first]));
  // An alarm on a single group names it once instead of as a range from itself to itself.
  if (a.last != a.first)
    line += " to " + quoted_name(group_name(*s.groups[a.last]));
  if (s.station)
    line += ", station " + quoted_name(*s.station);
  return line;
}

// Takes a fraction, not a percentage, and rounds to one decimal: 0.9996 reads "100.0 %".
std::string percent(double share) {
  return printf_string("%.1f %%", 100 * share);
}

// How often a steady line shows an alarm as strong over its chart's points.
std::string chance_words(const trend_chart& c, const spc_alarm& al) {
  const size_t n = charted_points(c);
  // The order of the cases matters. From 0.995 up, two digits would round to "1 times" or more, so
  // words take over, even for a bound; 0.0213 reads "0.021 times", or "fewer than 0.021 times" as
  // a bound. The temporary strings behind c_str() live until the whole expression ends, so the
  // pointers stay valid during the outer call.
  return printf_string("a steady line shows one as strong %s over these %zu points",
                       al.expected >= 0.995 ? "about once or more"
                       : al.bound ? printf_string("fewer than %.2g times", al.expected).c_str()
                       : al.expected < 1e-300 ? "less than 1e-300 times"
                                              : printf_string("%.2g times", al.expected).c_str(),
                       n);
}

// "cause 3 by ana at 2026-12-30T05:01:02Z: \"nozzle replaced\"": who said
// what, when.
std::string cause_words(const assigned_cause& c) {
  return "cause " + std::to_string(c.id) + " by " + quoted_name(c.who) + " at " + c.recorded_at +
         ": " + quoted_name(c.cause);
}

alarm_counts count_alarms(const trend_analysis& a) {
  alarm_counts n;
  for (const trend_series& s : a.series) {
    for (const trend_chart& c : s.charts) {
      // Each alarm falls into exactly one count. Chance is tested first, so an alarm put down to
      // chance is not counted as acknowledged even when a cause is recorded for it.
      for (size_t k = 0; k < c.alarms.size(); ++k)
        (c.alarms[k].by_chance ? n.chance : c.causes[k] ? n.acknowledged : n.counting)++;
    }
  }
  return n;
}

// The view is built in place on the heap, because the analysis keeps pointers into it.
std::unique_ptr<trend_view> read_trend(database& db, const trend_request& r) {
  auto v = std::make_unique<trend_view>();
  v->request = r;
  v->metrics = trend_metrics(trend_limits(r, db, v->limits_source));
  std::vector<trend_column> columns;
  // One column per metric, in the metrics' order.
  for (const trend_metric& m : v->metrics)
    columns.push_back({m.column, m.reference()});
  v->groups = value_or_raise(trend_groups(db, r.by, r.filter, columns));
  v->causes = value_or_raise(recorded_causes(db, r.by));
  // Groups and causes must be complete before this call; changing either vector afterwards could
  // leave the analysis with dangling pointers.
  v->analysis =
      analyse_trend(v->groups, r.by, v->metrics, baseline_rule{r.baseline_until}, v->causes);
  return v;
}

std::string trend_page_of(const trend_view& v, const std::string& tool_version,
                          const std::string& made_at, const std::string& run_page) {
  const trend_request& o = v.request;
  const std::string baseline =
      o.baseline_until ? "each series' groups up to " + *o.baseline_until
                       : "each series' first " + std::to_string(kDefaultBaselineGroups) +
                             " groups of at least " + std::to_string(kMinGroupSize) + " entries";
  std::string selection;
  // Joins just the filters that are set, as in "station B, lot 7"; with none set the selection
  // stays empty.
  for (const auto& [what, value] :
       {std::pair{"station ", o.filter.station}, std::pair{"lot ", o.filter.lot},
        std::pair{"since ", o.filter.since}, std::pair{"until ", o.filter.until}}) {
    if (value)
      selection += (selection.empty() ? "" : ", ") + std::string(what) + utf8_text(*value);
  }
  return trend_page(
      {tool_version, o.db_shown, o.by, v.limits_source, baseline, made_at, run_page, selection},
      v.analysis);
}

// Hands out the head, then each series, then the closing brackets, reusing one buffer so that no
// more than one series' text is held at a time.
void write_trend_json(const trend_view& v, const std::function<void(std::string_view)>& out) {
  const trend_request& o = v.request;
  const trend_by by = o.by;
  const trend_analysis& a = v.analysis;
  std::string text;
  json_writer w(text);
  w.begin_object().key("database").value(o.db_shown).key("by").value(to_string(by));
  w.key("limits").value(v.limits_source).key("baseline_until");
  json_text(w, o.baseline_until);
  // With a baseline date no fixed number of groups applies, so 0 is written here; each chart still
  // reports its own baseline_groups.
  w.key("baseline_groups").value(o.baseline_until ? size_t{0} : kDefaultBaselineGroups);
  w.key("min_group_size").value(kMinGroupSize);
  w.key("rules").begin_array();
  for (size_t r = 0; r < kRunRules; ++r) {
    w.begin_object()
        .key("rule")
        .value(run_rules()[r].key)
        .key("points")
        .value(run_rules()[r].points);
    w.key("chance").number(run_rules()[r].chance);
    // The analysis keeps its chance alarms per rule, in the same order as run_rules().
    w.key("chance_alarms").number(a.chance_alarms[r]).end_object();
  }
  w.end_array();
  w.key("rule_bar").number(kRuleBar).key("chart_bar").number(kChartBar);
  w.key("charted_charts").value(a.charted_charts).key("trend_chart_bar").number(a.chart_bar);
  w.key("ewma").begin_object().key("lambda").number(kEwmaLambda).key("L").number(kEwmaL);
  w.key("in_control_arl").number(ewma_arl(kEwmaLambda, kEwmaL, 0)).end_object();
  w.key("cusum").begin_object().key("k").number(kCusumK).key("h").number(kCusumH);
  w.key("in_control_arl").number(cusum_arl(kCusumK, kCusumH, 0)).end_object();
  const alarm_counts n = count_alarms(a);
  w.key("alarms").value(n.counting).key("acknowledged").value(n.acknowledged);
  w.key("chance_alone").value(n.chance).key("causes").begin_array();
  for (const assigned_cause& c : v.causes)
    write_cause(w, c);
  w.end_array().key("series").begin_array();
  // The head ends inside the open series array. Its writer must not be used after this, since the
  // buffer is cleared for the series.
  out(text);
  for (size_t si = 0; si < a.series.size(); ++si) {
    const trend_series& s = a.series[si];
    text.clear();
    // Each series gets a new writer that knows nothing of the elements before it, so the comma
    // between them is added by hand.
    if (si > 0)
      text += ',';
    json_writer g(text);
    g.begin_object().key("station");
    json_text(g, s.station);
    g.key("groups").begin_array();
    for (size_t i = 0; i < s.groups.size(); ++i)
      write_group(g, s, i, v.metrics);
    g.end_array().key("charts").begin_array();
    for (const trend_chart& c : s.charts)
      write_chart(g, c, s, by);
    g.end_array().end_object();
    out(text);
  }
  // Closes the series array and the outer object that the first writer left open.
  out("]}\n");
}

}  // namespace otptool
