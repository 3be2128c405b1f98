/*
 * Turns a trend analysis into one HTML page, built by appending to a string. trend_page counts the
 * alarms by kind, writes the title, cards and explaining note, then has alarm_rows fill two tables
 * and series_sections lay out the charts. chart_svg settles a chart's value range and its x and y
 * mappings, and hands these to chart_points for the dots and rings. Table and charts meet in
 * chart_id: a row links to the id its chart was given. Within a series, groups, chart values and
 * baseline flags run parallel, so one index serves them.
 */
#include "report/trend_page.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "io/names.h"
#include "io/number_text.h"
#include "io/printf_string.h"
#include "report/report_assets.h"

namespace otptool {

namespace {

// In viewBox units, not pixels: the margins leave a plotting area 564 wide (640 - 64 - 12) and 178
// high (230 - 12 - 40). The left margin holds the tick labels, the bottom one the first and last
// group's names.
constexpr double kWidth = 640, kHeight = 230;
constexpr double kLeft = 64, kRight = 12, kTop = 12, kBottom = 40;

// For coordinates: a tenth of a unit is fine enough in a 640 by 230 viewBox and keeps long paths
// short.
std::string fixed(double v) {
  return printf_string("%.1f", v);
}

// For values a reader sees: rounded to four decimals before formatting, so 0.123456 is passed on
// as 0.1235.
std::string shown(double v) {
  return number_text(std::round(v * 10000) / 10000);
}

// The indices are those of the series in the analysis and of the chart in its series. alarm_rows
// and series_sections must number alike, or the table's links lead to the wrong chart. chart_svg
// adds "-h" and "-d" to it for the heading and the description.
std::string chart_id(size_t series, size_t chart) {
  return printf_string("c%zu-%zu", series, chart);
}

// The result is a raw URL, which callers escape as they put it in an attribute; "" tells them to
// write no link.
std::string run_link(const trend_page_context& c, int64_t run) {
  if (c.run_page.empty())
    return "";
  std::string url = c.run_page;
  const std::string id = std::to_string(run);
  // Replaces every {id}, 4 characters long, searching from the start each time. It ends because a
  // number holds no braces to match again: "runs/run-{id}.html" with run 12 becomes
  // "runs/run-12.html".
  for (size_t at; (at = url.find("{id}")) != std::string::npos;)
    url.replace(at, 4, id);
  return url;
}

// A group of one run names that run; a larger one gives the count and links only its first and
// last run.
std::string runs_text(const trend_page_context& c, const trend_group& g) {
  auto one = [&](int64_t run) {
    const std::string url = run_link(c, run);
    const std::string text = "run " + std::to_string(run);
    return url.empty() ? text : "<a href=\"" + xml_text(url) + "\">" + text + "</a>";
  };
  if (g.runs <= 1)
    return one(g.first_run_id);
  return std::to_string(g.runs) + " runs, " + one(g.first_run_id) + " to " + one(g.last_run_id);
}

// The role of point i in the chart's alarms: 2 an alarm that counts, 1
// chance or acknowledged with its cause, 0 none.
std::vector<int> marks(const trend_chart& chart) {
  std::vector<int> m(chart.values.size(), 0);
  for (size_t k = 0; k < chart.alarms.size(); ++k) {
    const spc_alarm& al = chart.alarms[k];
    // The span includes al.last, and m is indexed unchecked, so both ends must lie within
    // chart.values. Taking the larger mark makes the order of alarms irrelevant: a point in both a
    // chance alarm and one that counts stays 2.
    for (size_t i = al.first; i <= al.last; ++i)
      m[i] = std::max(m[i], counts(chart, k) ? 2 : 1);
  }
  return m;
}

// Each group's point, with what it stands for in its tooltip, ringed where
// an alarm (or chance) took it in, linked to its run's page.
std::string chart_points(const trend_page_context& c, const trend_series& s,
                         const trend_chart& chart, const std::vector<bool>& in_baseline,
                         const std::function<double(size_t)>& x,
                         const std::function<double(double)>& y) {
  std::string svg;
  const size_t n = chart.values.size();
  const std::vector<int> mark = marks(chart);
  for (size_t i = 0; i < n; ++i) {
    const chart_value& v = chart.values[i];
    // A group without a value gets no dot, but i still advances, so the later points keep their
    // places on the x axis.
    if (!v.value)
      continue;
    const trend_group& g = *s.groups[i];
    std::string title = group_name(g) + ": " + shown(*v.value);
    // The limits and z come as a pair: z is dereferenced here without a check of its own, so a
    // value with limits must have it set.
    if (v.limits)
      title += " (limits " + shown(v.limits->lower) + " to " + shown(v.limits->upper) + ", " +
               printf_string("%.1f", *v.z) + " sigma)";
    title +=
        "; " + std::to_string(g.entries) + " entries; " +
        (g.runs <= 1 ? "run " + std::to_string(g.first_run_id)
                     : printf_string("runs %lld to %lld", static_cast<long long>(g.first_run_id),
                                     static_cast<long long>(g.last_run_id)));
    // Only p charts carry the pass rates, and the test for images judged also guards the division:
    // 45 of 50 first judged reads 90.0 %.
    if (chart.kind == chart_kind::p && g.first_judged > 0)
      title += printf_string(
          "; first pass %.1f %%, final %.1f %% of %lld images first judged",
          100.0 * static_cast<double>(g.first_ok) / static_cast<double>(g.first_judged),
          100.0 * static_cast<double>(g.final_ok) / static_cast<double>(g.first_judged),
          static_cast<long long>(g.first_judged));
    if (in_baseline[i])
      title += "; baseline";
    // The title was joined from raw text and is escaped once, here; escaping a part earlier would
    // show it doubly escaped.
    std::string dot = "<circle class=\"" + std::string(in_baseline[i] ? "base" : "pt") +
                      "\" cx=\"" + fixed(x(i)) + "\" cy=\"" + fixed(y(*v.value)) +
                      "\" r=\"3\"><title>" + xml_text(title) + "</title></circle>";
    // The ring, radius 7 around a dot of radius 3, joins the same string so that a link wraps
    // both.
    if (mark[i] > 0)
      dot += "<circle class=\"" + std::string(mark[i] == 2 ? "alarm" : "chance") + "\" cx=\"" +
             fixed(x(i)) + "\" cy=\"" + fixed(y(*v.value)) + "\" r=\"7\"/>";
    // A point of an alarm leads to its run's lot page, where there is one.
    const std::string url = mark[i] > 0 ? run_link(c, g.first_run_id) : "";
    // A group of several runs has one link only, to its first run.
    svg += url.empty() ? dot : "<a href=\"" + xml_text(url) + "\">" + dot + "</a>";
  }
  return svg;
}

// Ticks at round numbers (1, 2 or 5 times a power of ten) across [lo, hi],
// about five of them.
std::vector<double> round_ticks(double lo, double hi) {
  // Needs hi > lo, since the logarithm of zero or less gives no usable step; chart_svg widens a
  // flat range beforehand. Example: 0 to 23 gives raw 4.6 and power 1; 1 and 2 are too small, 5 is
  // enough, and the ticks are 0, 5, 10, 15 and 20.
  const double raw = (hi - lo) / 5;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * power;
    if (step >= raw)
      break;
  }
  std::vector<double> ticks;
  // Repeated adding gathers rounding error, so the end has a tolerance of a billionth of a step,
  // lest a tick right at hi be lost. The same tolerance turns a remainder near zero into 0, which
  // would otherwise be labelled as a tiny number or "-0". As the step is at least a fifth of the
  // range, the cap of 12 is a mere backstop.
  for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9 && ticks.size() < 12;
       t += step)
    ticks.push_back(std::abs(t) < step * 1e-9 ? 0 : t);
  return ticks;
}

// What a chart shows, in words: its alarms that count, or that it has none.
std::string chart_description(const trend_chart& chart, const trend_series& s, trend_by by) {
  std::string d;
  size_t counted = 0;
  for (size_t k = 0; k < chart.alarms.size(); ++k) {
    const spc_alarm& al = chart.alarms[k];
    if (!counts(chart, k))
      continue;
    // counted++ yields the old count, so the first alarm is introduced by ": " and later ones by
    // "; ". The text stays raw here; chart_svg escapes it as a whole.
    d += (counted++ ? "; " : ": ") + std::string(rule_info(al.rule).key) +
         (al.side > 0 ? " above, " : " below, ") + group_name(*s.groups[al.first]);
    if (al.last != al.first)
      d += " to " + group_name(*s.groups[al.last]);
  }
  return chart.name +
         (counted == 0
              ? ": no alarm"
              : ": " + std::to_string(counted) + " alarm" + (counted == 1 ? "" : "s") + d) +
         " (" + std::to_string(s.groups.size()) + " " + to_string(by) + "s)";
}

std::string chart_svg(const trend_page_context& c, const trend_series& s, const trend_chart& chart,
                      const std::vector<bool>& in_baseline, const std::string& id) {
  // The range takes in the limits as well as the values, so that a limit no point comes near is
  // still inside the frame.
  double lo = INFINITY, hi = -INFINITY;
  for (const chart_value& v : chart.values) {
    if (v.value) {
      lo = std::min(lo, *v.value);
      hi = std::max(hi, *v.value);
    }
    if (v.limits) {
      lo = std::min(lo, v.limits->lower);
      hi = std::max(hi, v.limits->upper);
    }
  }
  // lo is still infinite when no group has a value or limits: there is no scale to draw on, and
  // the chart's section keeps just its heading and text.
  if (!std::isfinite(lo))
    return "";
  // A flat chart would make y divide by zero and leave round_ticks without a step. If every value
  // is 5, the range becomes 4 to 6, and 3.88 to 6.12 once padded.
  if (hi - lo < 1e-12) {
    lo -= 1;
    hi += 1;
  }
  // Six per cent at either end keeps the extreme points and their rings off the frame.
  const double pad = (hi - lo) * 0.06;
  lo -= pad;
  hi += pad;
  const size_t n = chart.values.size();
  // Spreads the groups evenly by index, not by time: three of them stand at 64, 346 and 628. A
  // lone group goes in the middle, which also avoids dividing by n - 1 = 0.
  auto x = [&](size_t i) {
    return kLeft + (n <= 1 ? 0.5 : static_cast<double>(i) / static_cast<double>(n - 1)) *
                       (kWidth - kLeft - kRight);
  };
  // SVG's y grows downwards, hence hi - v: hi lands on the frame's top at 12, lo on its bottom at
  // 190.
  auto y = [&](double v) { return kTop + (hi - v) / (hi - lo) * (kHeight - kTop - kBottom); };
  // The label points at the h3 that series_sections writes with this id and "-h"; the description
  // is the desc element added below.
  std::string svg = printf_string(
      "<svg class=\"trend\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-labelledby=\"%s-h\" "
      "aria-describedby=\"%s-d\">",
      kWidth, kHeight, id.c_str(), id.c_str());
  svg += printf_string(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
      "stroke=\"#bbb\"/>",
      kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);
  svg += "<desc id=\"" + id + "-d\">" + xml_text(chart_description(chart, s, c.by)) + "</desc>";
  // Round numbers on the axis, each with a faint line across.
  for (const double t : round_ticks(lo, hi)) {
    svg += "<line class=\"tick\" x1=\"" + fixed(kLeft) + "\" x2=\"" + fixed(kWidth - kRight) +
           "\" y1=\"" + fixed(y(t)) + "\" y2=\"" + fixed(y(t)) + "\"/>";
    // An SVG text's y is its baseline, so 4 units down roughly centres the label on its line. Six
    // significant digits hide the error of repeated adding: 0.30000000000000004 reads 0.3.
    svg += "<text x=\"" + fixed(kLeft - 4) + "\" y=\"" + fixed(y(t) + 4) +
           "\" text-anchor=\"end\">" + printf_string("%.6g", t) + "</text>";
  }
  // front() and back() need a group: a finite lo means chart.values has an entry, and the groups
  // run parallel to it.
  svg += "<text x=\"" + fixed(kLeft) + "\" y=\"" + fixed(kHeight - 14) + "\">" +
         xml_text(group_name(*s.groups.front())) + "</text>";
  svg += "<text x=\"" + fixed(kWidth - kRight) + "\" y=\"" + fixed(kHeight - 14) +
         "\" text-anchor=\"end\">" + xml_text(group_name(*s.groups.back())) + "</text>";
  if (chart.centre)
    svg += "<line class=\"centre\" x1=\"" + fixed(kLeft) + "\" x2=\"" + fixed(kWidth - kRight) +
           "\" y1=\"" + fixed(y(*chart.centre)) + "\" y2=\"" + fixed(y(*chart.centre)) + "\"/>";
  // Each group's limits, as steps (they follow its size).
  for (int side : {-1, 1}) {
    std::string path;
    for (size_t i = 0; i < n; ++i) {
      const chart_value& v = chart.values[i];
      if (!v.limits)
        continue;
      const double l = side < 0 ? v.limits->lower : v.limits->upper;
      // Each group's limit is a level stretch one point spacing wide; the line to the next stretch
      // forms the step. With 48 groups the spacing is 564 / 47 = 12 and half is 6. A lone group
      // has no spacing to go by and gets 10 units each way.
      const double half = n > 1 ? (x(1) - x(0)) / 2 : 10;
      path += (path.empty() ? "M" : " L") + fixed(x(i) - half) + " " + fixed(y(l)) + " L" +
              fixed(x(i) + half) + " " + fixed(y(l));
    }
    if (!path.empty())
      svg += "<path class=\"limit\" d=\"" + path + "\"/>";
  }
  std::string line;
  // A group without a value is passed over, and the line runs straight from the point before it to
  // the one after.
  for (size_t i = 0; i < n; ++i) {
    if (chart.values[i].value)
      line += (line.empty() ? "M" : " L") + fixed(x(i)) + " " + fixed(y(*chart.values[i].value));
  }
  svg += "<path class=\"line\" d=\"" + line + "\"/>";
  // SVG paints in document order, so the points come last, to lie above the lines and keep their
  // tooltips and links within reach of the pointer.
  svg += chart_points(c, s, chart, in_baseline, x, y);
  return svg + "</svg>";
}

// The alarms' table's rows: those that count (the strongest first), then
// those acknowledged with their causes; or those chance alone raises often.
std::string alarm_rows(const trend_page_context& c, const trend_analysis& a, bool chance) {
  // Called once for each table. An empty result tells trend_page to leave that table out, so
  // nothing but whole rows may go in here.
  std::string rows;
  for (const trend_alarm& r : alarms_in_order(a)) {
    const spc_alarm& al = *r.alarm;
    if (al.by_chance != chance)
      continue;
    const std::string kind = chance ? "chance" : r.cause ? "acknowledged" : "<b>alarm</b>";
    // In the chance table a recorded cause is not shown, as such an alarm needs none.
    const std::string cause =
        r.cause && !chance ? xml_text(r.cause->cause) + " <span class=\"who\">(cause " +
                                 std::to_string(r.cause->id) + ", " + xml_text(r.cause->who) +
                                 ", " + xml_text(r.cause->recorded_at) + ")</span>"
                           : std::string();
    const trend_series& s = a.series[r.series];
    const trend_group& first = *s.groups[al.first];
    const trend_group& last = *s.groups[al.last];
    // The eight cells must keep the order of the headings in trend_page. Where al.bound is set the
    // expected count is only an upper bound and gets a "<" before it, as in "< 0.0012".
    rows +=
        "<tr><td>" + kind + "</td><td><a href=\"#" + chart_id(r.series, r.chart) + "\">" +
        xml_text(s.charts[r.chart].name) + "</a></td><td class=\"rule\">" + rule_info(al.rule).key +
        (al.side > 0 ? " ↑" : " ↓") + "</td><td>" + xml_text(group_name(first)) +
        (al.last != al.first ? " to " + xml_text(group_name(last)) : "") + "</td><td>" +
        xml_text(s.station ? *s.station : "") + "</td><td>" + runs_text(c, first) +
        "</td><td class=\"n\">" + (al.bound ? "&lt; " : "") + printf_string("%.2g", al.expected) +
        "</td><td class=\"cause\">" + cause + "</td></tr>\n";
  }
  return rows;
}

// Each series' charts, with what each is drawn from.
std::string series_sections(const trend_page_context& c, const trend_analysis& a) {
  std::string h;
  for (size_t si = 0; si < a.series.size(); ++si) {
    const trend_series& s = a.series[si];
    // By day there is a series for a station, so the station heads the section; otherwise the
    // heading names the kind of group.
    h += "<section class=\"series\"><h2>" +
         (c.by == trend_by::day ? "Station " + xml_text(s.station ? *s.station : "(none)")
                                : std::string("The ") + to_string(c.by) + "s") +
         "</h2>\n";
    for (size_t ci = 0; ci < s.charts.size(); ++ci) {
      const trend_chart& ch = s.charts[ci];
      const std::string id = chart_id(si, ci);
      h += "<div class=\"chart\" id=\"" + id + "\"><h3 id=\"" + id + "-h\">" + xml_text(ch.name) +
           "</h3>";
      // Without a centre the reason stands in place of the baseline text; chart_svg is still
      // called and draws what values there are.
      if (!ch.centre) {
        h += "<p class=\"why\">Not charted: " + xml_text(ch.not_charted) + ".</p>";
      } else {
        h += "<p class=\"why\">Centre " + xml_text(shown(*ch.centre)) + " from the baseline's " +
             std::to_string(ch.baseline_groups) + " groups (blue points)";
        // "3 left out as ... (2026-10-05, 2026-10-06)"
        auto left_out = [&](const std::vector<size_t>& groups, const char* why) {
          if (groups.empty())
            return;
          h += ", " + std::to_string(groups.size()) + why + " (";
          for (size_t i = 0; i < groups.size(); ++i)
            h += (i ? ", " : "") + xml_text(group_name(*s.groups[groups[i]]));
          h += ")";
        };
        left_out(ch.left_out, " left out as beyond the limits the others set");
        left_out(ch.left_out_for_cause, " left out for a recorded cause");
        h += "; dashed: each group's control limits. A steady line raises an alarm here " +
             printf_string("%.1f", 100 * ch.false_alarm) + " % of the time" +
             (ch.in_control_arl
                  ? printf_string("; a signal every %.0f points on average", *ch.in_control_arl)
                  : std::string()) +
             ".</p>";
      }
      h += chart_svg(c, s, ch, ch.in_baseline, id) + "</div>\n";
    }
    h += "</section>\n";
  }
  return h;
}

}  // namespace

std::string trend_page(const trend_page_context& c, const trend_analysis& a) {
  size_t alarms = 0, acknowledged = 0, chance = 0;
  for (const trend_series& s : a.series) {
    for (const trend_chart& ch : s.charts) {
      // The conditional picks one of the three counters, and ++ raises that one. Chance is tested
      // before the cause, as in alarm_rows, so that the cards agree with the tables; causes must
      // have an entry for each alarm.
      for (size_t k = 0; k < ch.alarms.size(); ++k)
        (ch.alarms[k].by_chance ? chance : ch.causes[k] ? acknowledged : alarms)++;
    }
  }
  std::string period;
  // Only a trend by day has a period to name; it is taken from the first series that has groups.
  for (const trend_series& s : a.series) {
    if (!s.groups.empty() && c.by == trend_by::day) {
      period = group_name(*s.groups.front()) + " to " + group_name(*s.groups.back());
      break;
    }
  }
  // The alarm count opens the title so that it shows in a narrow browser tab. The stylesheets are
  // written into the page, which then needs no other file.
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      xml_text(std::to_string(alarms) + " alarm" + (alarms == 1 ? "" : "s") + ": trend of " +
               last_part(c.database) + (c.selection.empty() ? "" : ", " + c.selection) + " by " +
               to_string(c.by) + (period.empty() ? "" : ", " + period)) +
      "</title><style>" + std::string(asset_text(kReportStyle)) +
      std::string(asset_text(kTrendStyle)) + "</style></head><body><main>\n";
  h += "<h1>Is the line drifting?</h1>\n<p class=\"meta\">" + xml_text(c.database) +
       (c.selection.empty() ? "" : ", " + xml_text(c.selection)) + ", by " + to_string(c.by) +
       ". Made " + xml_text(c.made_at) + " by " + xml_text(c.tool_version) +
       ".<br>Limits: " + xml_text(c.limits_source) + ".<br>Baseline: " + xml_text(c.baseline) +
       ".</p>\n";
  // Only alarms neither acknowledged nor put down to chance turn the first card bad.
  h += "<div class=\"cards\"><div class=\"card " + std::string(alarms ? "bad" : "ok") + "\"><b>" +
       std::to_string(alarms) + "</b>alarm" + (alarms == 1 ? "" : "s") +
       "</div><div class=\"card none\"><b>" + std::to_string(acknowledged) +
       "</b>acknowledged with a cause</div><div class=\"card none\"><b>" + std::to_string(chance) +
       "</b>as chance alone raises them</div><div class=\"card none\"><b>" +
       std::to_string(a.charts) + "</b>charts of " + std::to_string(a.points) +
       " points</div></div>\n";
  // The entries are expected counts, so they add up to a fraction: 0.4 and 1.1 read as 1.5
  // windows.
  double expected = 0;
  for (double e : a.chance_alarms)
    expected += e;
  h += "<p class=\"note\">In a line that does not drift, chance alone would trip about " +
       printf_string("%.1f", expected) +
       " windows of the five rules over these points. Each alarm is weighed by how often a "
       "steady line shows one as strong over its chart's points: one that is not rare (1 % for "
       "each rule, 5 % for an EWMA or CUSUM chart) is shown as chance (ringed dotted), not as "
       "an alarm (ringed red), so that a steady chart raises an alarm at most 5 % of the "
       "time.</p>\n";
  h += "<h2 id=\"alarms-h\">Alarms</h2>\n";
  // Shared by both tables. It leaves tbody open for the rows, and each table's closing markup ends
  // it.
  const std::string head =
      "<thead><tr><th>Kind</th><th>Chart</th><th>Rule</th><th>Groups</th><th>Station</th><th>"
      "First group's runs</th><th>As strong by chance</th><th>Cause</th></tr></thead><tbody>\n";
  const std::string rows = alarm_rows(c, a, false), chance_rows = alarm_rows(c, a, true);
  h += rows.empty() ? "<p>No rule raised an alarm that counts.</p>\n"
                    : "<div class=\"table-scroll\"><table id=\"alarms\"><caption>Alarms, the "
                      "strongest first</caption>" +
                          head + rows + "</tbody></table></div>\n";
  // Folded away, so that alarms a steady line often shows don't crowd those that need action.
  if (!chance_rows.empty())
    h += "<details><summary>" + std::to_string(chance) +
         " as strong as chance alone raises "
         "them</summary><div class=\"table-scroll\"><table id=\"chance\"><caption>Alarms "
         "chance alone raises often</caption>" +
         head + chance_rows + "</tbody></table></div></details>\n";
  h += series_sections(c, a);
  return h + "</main></body></html>\n";
}

}  // namespace otptool
