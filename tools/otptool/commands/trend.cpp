// `otptool trend DB`: is the line drifting? The recorded runs grouped by
// day (a series per station), lot or station, summed in the database; for
// each group its entries, yield, each error bit's share and each limited
// metric's mean, sd, Cp and Cpk; a p-chart of the yield and X-bar and S
// charts of each limited metric, limits from a baseline; every alarm of the
// run rules, one line each (text) or an object (--json).
#include "model/trend.h"
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "cli/shared_options.h"
#include "commands/commands.h"
#include "io/checked_output.h"
#include "io/names.h"
#include "io/number_text.h"
#include "io/printf_string.h"
#include "io/say.h"
#include "io/utc_now.h"
#include "line/trend_view.h"
#include "run/page_file.h"
#include "run/run_plan.h"
#include "store/alarm_causes.h"
#include "store/schema.h"

namespace otptool {

namespace {

// Filled in place by the command-line parser through the references attach_trend hands it, then
// read once by run_trend. An empty string, an empty optional or false means that the option was
// not given.
struct trend_options {
  std::string db;
  run_filter filter;
  std::string by = "day";
  std::string limits;
  // Unset, the baseline is each series' first groups of sufficient size. The value goes unchanged
  // into the request and is repeated in the text head.
  std::optional<std::string> baseline_until;
  bool json = false;
  bool fail_on_alarm = false;
  std::string page;      // -o: the HTML page ("" none, "-" standard output)
  std::string run_page;  // --run-page: each run's lot page, "{id}" its number
  // --cause: record an alarm's assignable cause against --group (and
  // --chart) of --station's series, said by --who.
  std::optional<std::string> cause, group, chart, who;
};

// The head: what is charted, from what, against which baseline.
std::string text_head(const trend_options& o, trend_by by, const std::vector<trend_group>& groups,
                      const std::string& limits_source) {
  // Entries not dated by their module are counted as dated by the run, so the two numbers in the
  // head add up to all entries: of 500 with 480 dated by module, it says 480 and 20.
  int64_t entries = 0, dated = 0;
  for (const trend_group& g : groups) {
    entries += g.entries;
    dated += g.dated_by_module;
  }
  std::string head = "trend: " + utf8_text(o.db) + ", by " + to_string(by) + ": " +
                     std::to_string(groups.size()) + " groups, " + std::to_string(entries) +
                     " recorded entries\n";
  // A lot or station group does not depend on a date, so how entries were dated is said only when
  // grouping by day.
  if (by == trend_by::day)
    head += "days: the module's production date where its module information is valid (" +
            std::to_string(dated) + " entries), else the run's day (" +
            std::to_string(entries - dated) + ")\n";
  head += "limits: " + limits_source + "\n";
  head += "baseline: " +
          (o.baseline_until ? "each series' groups up to " + *o.baseline_until
                            : "each series' first " + std::to_string(kDefaultBaselineGroups) +
                                  " groups of at least " + std::to_string(kMinGroupSize) +
                                  " entries (--baseline-until DAY to choose)") +
          "\n";
  return head;
}

// A charted chart in a line: its centre, its baseline (and the groups it
// left out), how often a steady line raises an alarm on it.
std::string chart_text(const trend_chart& c, const trend_series& s, trend_by by) {
  // The centre is read without a test here: series_text calls this only for a chart that has one,
  // and any new caller must do the same.
  std::string line = "  " + c.name + " (" + to_string(c.kind) + "): centre " +
                     number_text(*c.centre) + ", baseline " + std::to_string(c.baseline_groups) +
                     " " + plural(by, c.baseline_groups);
  // The groups named: " 2026-10-05, 2026-10-06".
  auto named = [&](const std::vector<size_t>& groups) {
    // The numbers are positions in s.groups, so the chart must belong to the series passed with
    // it; another series would give wrong names or read past the end.
    std::string names;
    for (size_t i = 0; i < groups.size(); ++i)
      names += (i ? ", " : " ") + quoted_name(group_name(*s.groups[groups[i]]));
    return names;
  };
  // The total is rebuilt as the groups kept plus those beyond the limits: 18 kept and 2 left out
  // reads "2 of 20". Groups left out for a recorded cause are not in that total and get their own
  // remark.
  if (!c.left_out.empty())
    line += " (" + std::to_string(c.left_out.size()) + " of " +
            std::to_string(c.baseline_groups + c.left_out.size()) +
            " left out, beyond the limits the others set:" + named(c.left_out) + ")";
  if (!c.left_out_for_cause.empty())
    line += " (" + std::to_string(c.left_out_for_cause.size()) +
            " left out for a recorded cause:" + named(c.left_out_for_cause) + ")";
  // The false alarm rate is held as a fraction and shown as a percentage: 0.012 prints as 1.2 %.
  line += printf_string("; a steady line raises an alarm here %.1f %% of the time",
                        100 * c.false_alarm);
  if (c.in_control_arl)
    line += printf_string(", a signal every %.0f points on average", *c.in_control_arl);
  return line + "\n";
}

// One series: a line per group, then the charts that could not be drawn.
std::string series_text(const trend_series& s, trend_by by,
                        const std::vector<trend_metric>& metrics) {
  std::string text;
  // A day trend heads every series, with "(none)" for runs that name no station. By lot or station
  // a series without a station gets no heading, since there the groups carry the names.
  if (s.station || by == trend_by::day)
    text += "station " + (s.station ? quoted_name(*s.station) : std::string("(none)")) + ":\n";
  // The limits a station has of its own, named before its groups.
  std::string own;
  for (const trend_metric& m : metrics) {
    // The lookup is tested first because at() throws for a station the metric has no limits for;
    // such metrics are passed over.
    if (!s.station || m.stations.count(*s.station) == 0)
      continue;
    const metric_bounds& b = m.stations.at(*s.station);
    // A bound without a lower limit is one-sided and worded "at most"; the upper limit is read in
    // both cases.
    own += (own.empty() ? "" : ", ") + m.label +
           (b.lower ? " [" + number_text(*b.lower) + ", " + number_text(b.upper) + "]"
                    : " (at most " + number_text(b.upper) + ")");
  }
  if (!own.empty())
    text += "  limits of its own: " + own + "\n";
  // A figure that could not be computed is shown as "none", so that it cannot be mistaken for a
  // zero.
  auto shown = [](const std::optional<double>& v) {
    return v ? number_text(*v) : std::string("none");
  };
  for (size_t i = 0; i < s.groups.size(); ++i) {
    const trend_group& g = *s.groups[i];
    // An empty group has no yield, and the test also avoids dividing by zero. The cast keeps the
    // division from being a whole-number one: 47 of 50 gives 0.94, not 0.
    text += "  " + quoted_name(group_name(g)) + ": " + std::to_string(g.entries) +
            " entries, yield " +
            (g.entries > 0 ? percent(static_cast<double>(g.ok) / g.entries) : "none");
    // Both shares have the same divisor, the images first judged in this group, so they can be
    // compared: of 40 images, 36 good at first and 39 in the end give 90 % and 97.5 %.
    if (g.first_judged > 0)
      text += " (first pass " + percent(static_cast<double>(g.first_ok) / g.first_judged) +
              ", final " + percent(static_cast<double>(g.final_ok) / g.first_judged) + " of " +
              std::to_string(g.first_judged) + " images first judged here)";
    // The position in bits is the bit's number, turned into a mask to find its name: position 3
    // asks for the name of mask 8. Bits that no entry has are left out of the line.
    for (size_t b = 0; b < g.bits.size(); ++b) {
      if (g.bits[b] > 0)
        text += ", " + error_names(1u << b)[0] + " " +
                percent(static_cast<double>(g.bits[b]) / g.entries);
    }
    for (size_t k = 0; k < metrics.size(); ++k) {
      // The figures are a table with a row per group of the series and a column per metric, in the
      // same order as s.groups and metrics. Sorting or filtering one of them alone would put
      // figures under the wrong name.
      const group_metric& m = s.metrics[i][k];
      text += "; " + metrics[k].label + " " + std::to_string(m.n) + " modules, mean " +
              shown(m.figures.mean) + ", sd " + shown(m.figures.sd) + ", Cp " +
              shown(m.figures.cp) + interval_text(m.figures.cp_low, m.figures.cp_high) + ", Cpk " +
              shown(m.figures.cpk) + interval_text(m.figures.cpk_low, m.figures.cpk_high);
    }
    // A small group is still listed with its figures; the remark tells why the charts have no
    // point for it.
    if (g.entries < kMinGroupSize)
      text += " (too small to chart: fewer than " + std::to_string(kMinGroupSize) + ")";
    text += "\n";
  }
  // This test for a centre is what lets chart_text read it; a chart without one gives its reason
  // instead.
  for (const trend_chart& c : s.charts)
    text +=
        c.centre ? chart_text(c, s, by) : "  " + c.name + ": not charted: " + c.not_charted + "\n";
  return text;
}

// One line for each alarm, then a line of totals that sets them against the number chance alone
// would be expected to raise.
std::string alarms_text(const trend_analysis& a, trend_by by) {
  std::string tail;
  const alarm_counts n = count_alarms(a);
  for (const trend_alarm& r : alarms_in_order(a)) {
    // An alarm carries positions, not pointers: its series within the analysis, then its chart
    // within that series. They hold only for the analysis they came from.
    const trend_series& s = a.series[r.series];
    const trend_chart& c = s.charts[r.chart];
    // Chance is tested before the cause, so an alarm that has both is labelled "chance". The test
    // for the cause's words below follows the same order, so they appear only on an "acknowledged"
    // line.
    const char* label = r.alarm->by_chance ? "chance: " : r.cause ? "acknowledged: " : "alarm: ";
    tail += label + alarm_line(c, *r.alarm, s, by) + " (" + chance_words(c, *r.alarm) + ")";
    if (r.cause && !r.alarm->by_chance)
      tail += "; " + cause_words(*r.cause);
    tail += "\n";
  }
  // There is one expected number per run rule. The sum goes in the sentence and the parts follow
  // in brackets: 1.20 and 0.30 would read "about 1.5 windows" and then each rule's key with its
  // share.
  double chance = 0;
  for (double c : a.chance_alarms)
    chance += c;
  tail += printf_string(
      "alarms: %zu, %zu acknowledged, and %zu as chance alone raises them, on %zu charts of %zu "
      "points; chance alone, in a line that does not drift, would trip about %.1f windows (",
      n.counting, n.acknowledged, n.chance, a.charts, a.points, chance);
  for (size_t r = 0; r < kRunRules; ++r)
    tail += printf_string("%s%s %.2f", r ? ", " : "", run_rules()[r].key, a.chance_alarms[r]);
  return tail + ")\n";
}

// The text goes out a series at a time. Failures to write are raised by run_trend when it finishes
// the output, not here.
void write_text(checked_output& out, const trend_options& o, trend_by by,
                const std::vector<trend_group>& groups, const std::vector<trend_metric>& metrics,
                const trend_analysis& a, const std::string& limits_source) {
  out.write(text_head(o, by, groups, limits_source));
  for (const trend_series& s : a.series)
    out.write(series_text(s, by, metrics));
  out.write(alarms_text(a, by));
}

// Who records a cause without --who: the login's name.
std::string login_name() {
  // A variable that is set but empty counts as not set, and the next one is tried.
  for (const char* v : {"LOGNAME", "USER"}) {
    const char* name = std::getenv(v);
    if (name && *name)
      return name;
  }
  // getpwuid gives null for a user with no account entry, as is common in containers; the number
  // is then used. The name lies in storage the library reuses, so it is returned as a copy.
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name)
    return pw->pw_name;
  return "uid " + std::to_string(geteuid());
}

// Shared by the printed trend and by --cause, so a cause is checked against the same groups and
// charts the same options would show. The values are matched by position to the fields of
// trend_request, so their order matters.
trend_request request_of(const trend_options& o, trend_by by) {
  return {utf8_text(o.db), by, o.filter, o.limits, o.baseline_until};
}

// --cause: the cause recorded against a group (and chart) the trend has,
// one line said; nothing else printed.
int record_trend_cause(const trend_options& o, trend_by by, const db_url& url) {
  std::unique_ptr<database> db = value_or_raise(open_database(url, db_access::write));
  // Read once, so that the schema step and the recorded cause carry the same time.
  const std::string now = utc_now();
  const std::string changed = value_or_raise(open_schema(*db, true, kToolVersion, now));
  say(changed);
  const std::unique_ptr<trend_view> v = read_trend(*db, request_of(o, by));
  const trend_analysis& a = v->analysis;
  assigned_cause c;
  // Only a day needs a station to say which series it is in; a lot's or station's name is enough
  // alone. By day without --station, the cause is for the runs that name no station.
  c.station = by == trend_by::day ? o.filter.station : std::nullopt;
  // The group and the cause are read without a test: run_trend has already made sure that both
  // were given.
  c.group = *o.group;
  c.chart = o.chart;
  c.cause = *o.cause;
  c.who = o.who ? *o.who : login_name();
  c.recorded_at = now;
  // The group and chart must be the trend's, so that no cause is kept
  // against nothing.
  const std::string series_name =
      c.station ? "station " + quoted_name(*c.station) : std::string("runs of no station");
  const trend_series* series = nullptr;
  for (const trend_series& s : a.series) {
    // Two empty optionals compare equal, so a cause with no station finds the series with none.
    if (s.station == c.station)
      series = &s;
  }
  // The series is tested first, as it stays null when none matches. The throw below then covers
  // both cases, which is why the chart check can use the pointer freely.
  const bool has_group =
      series && std::any_of(series->groups.begin(), series->groups.end(),
                            [&](const trend_group* g) { return group_name(*g) == c.group; });
  if (!has_group)
    throw tool_error{shown_name(url) + ": the trend by " + to_string(by) + " has no group " +
                     quoted_name(c.group) +
                     (by == trend_by::day ? " of " + series_name : std::string()) +
                     (by == trend_by::day && !c.station ? " (--station NAME names one)" : "")};
  if (c.chart && std::none_of(series->charts.begin(), series->charts.end(),
                              [&](const trend_chart& ch) { return ch.name == *c.chart; }))
    throw tool_error{shown_name(url) + ": the trend has no chart " + quoted_name(*c.chart) +
                     " (its charts: \"yield\", and \"METRIC mean\" and \"METRIC sd\" for "
                     "each limited metric, each with its EWMA and CUSUM)"};
  // The write begins only after the group and chart have been checked, so a mistyped name ends the
  // command before this transaction is opened.
  raise_if_failed(db->begin_write(false));
  const result<int64_t> id = record_cause(*db, by, c);
  if (!id) {
    // Rolled back before the throw, so the failed record leaves no transaction open.
    db->rollback();
    throw tool_error{id.error()};
  }
  // Committed before anything is printed, so "recorded" is said only of a cause the database has
  // kept.
  raise_if_failed(db->commit());
  checked_output out = checked_output::standard_output();
  out.write("cause " + std::to_string(*id) + " recorded: " +
            (by == trend_by::day ? series_name + ", " : std::string()) + quoted_name(c.group) +
            ", " + (c.chart ? quoted_name(*c.chart) : std::string("every chart")) + ", by " +
            quoted_name(c.who) + ": " + quoted_name(c.cause) + "\n");
  raise_if_failed(out.finish());
  return 0;
}

// Combinations of options are refused first, before any output or database is opened. Errors leave
// as exceptions; the value returned is the exit status, 1 only for --fail-on-alarm with an alarm
// that counts.
int run_trend(const trend_options& o) {
  // The output is chosen below with the page tested first, so without this refusal --json would be
  // dropped without a word.
  if (o.json && !o.page.empty())
    throw tool_error{"--json and -o are two outputs of one trend; give one"};
  // Any other text would become day; the check on --by in attach_trend lets through only the three
  // names.
  const trend_by by = o.by == "lot"       ? trend_by::lot
                      : o.by == "station" ? trend_by::station
                                          : trend_by::day;
  const db_url url = value_or_raise(parse_db_url(o.db));
  // Only the first of the stray options is named, in this order: with --chart and --who both
  // given, the message is about --chart.
  if (!o.cause && (o.group || o.chart || o.who))
    throw tool_error{std::string(o.group   ? "--group"
                                 : o.chart ? "--chart"
                                           : "--who") +
                     " names the cause --cause TEXT records; give --cause"};
  // Handled before the page and the read-only database are opened: recording opens the database
  // itself, for writing.
  if (o.cause) {
    if (!o.group)
      throw tool_error{"--cause needs --group GROUP: the day (or lot, or station) it is of"};
    if (o.json || !o.page.empty() || o.fail_on_alarm)
      throw tool_error{
          "--cause records a cause and prints one line: it takes no --json, -o or "
          "--fail-on-alarm"};
    return record_trend_cause(o, by, url);
  }
  // The page is refused over what the trend reads, and written beside its
  // place.
  checked_output out = checked_output::standard_output();
  // Stays empty without -o. Every later use is under the same test of o.page, and that must remain
  // so.
  std::optional<page_file> page_out;
  if (!o.page.empty()) {
    const std::vector<output_file> outputs{{"-o", o.page}};
    // The check comes before the page is opened, so a page named over one of the database's files
    // is refused while that file is still untouched.
    for (const output_file& f : database_outputs(url))
      refuse_output_over(f.path, outputs);
    refuse_output_over(o.limits, outputs);
    page_out.emplace(value_or_raise(page_file::open(o.page, out)));
  }
  std::unique_ptr<database> db = value_or_raise(open_database(url, db_access::read));
  // Reading passes false and no time where --cause passes true and the current time. The returned
  // text is not needed here, but a failure still raises.
  value_or_raise(open_schema(*db, false, kToolVersion, ""));
  const std::unique_ptr<trend_view> v = read_trend(*db, request_of(o, by));
  // A reference into the view, which therefore has to live until the output and the exit status
  // are done.
  const trend_analysis& a = v->analysis;
  if (!o.page.empty()) {
    page_out->write(trend_page_of(*v, kToolVersion, utc_now(), o.run_page));
    // The commit comes before the summary line, so the line is not printed for a page that failed
    // to be put in place.
    raise_if_failed(page_out->commit());
    // With "-" the page itself goes to standard output, and a summary line after it would end up
    // in the HTML.
    if (o.page != "-") {
      const alarm_counts n = count_alarms(a);
      out.write("trend: " + quoted_name(o.page) + " (" + std::to_string(n.counting) + " alarms, " +
                std::to_string(n.acknowledged) + " acknowledged, " + std::to_string(n.chance) +
                " as chance alone raises them, " + std::to_string(a.charts) + " charts of " +
                std::to_string(a.points) + " points)\n");
    }
  } else if (o.json) {
    write_trend_json(*v, [&out](std::string_view text) { out.write(std::string(text)); });
  } else {
    write_text(out, o, by, v->groups, v->metrics, a, v->limits_source);
  }
  // Finished before the status is worked out, so that a failed write raises an error instead of
  // passing as 0 or 1.
  raise_if_failed(out.finish());
  // Acknowledged alarms and those put down to chance are counted apart and do not affect the
  // status: 0 counting with 3 acknowledged still gives 0.
  return o.fail_on_alarm && count_alarms(a).counting > 0 ? 1 : 0;
}

}  // namespace

command_run attach_trend(CLI::App& cmd) {
  // Shared because the parser writes into it after this function has returned; the returned
  // command keeps it alive until it has run.
  auto o = std::make_shared<trend_options>();
  cmd.add_option("DB", o->db, "The database: an SQLite FILE (sqlite:FILE) or postgresql://...")
      ->type_name("URL")
      ->required()
      ->check(non_empty_path());
  cmd.add_option("--by", o->by, "Group the entries by day (a series per station), lot or station")
      ->type_name("day|lot|station")
      ->check(CLI::IsMember({"day", "lot", "station"}));
  // The station in this filter also serves --cause, as the station whose series the day belongs
  // to.
  add_run_filter(cmd, o->filter);
  cmd.add_option("--limits", o->limits,
                 "Chart the metrics FILE.json bounds, against its limits (default: the limits "
                 "recorded with the newest run)")
      ->type_name("FILE")
      ->check(non_empty_path());
  add_optional(cmd, "--baseline-until", o->baseline_until,
               "Set the control limits from the groups up to DAY (default: each series' first 20)",
               "DAY")
      ->check(a_day());
  cmd.add_flag("--json", o->json, "One JSON document");
  cmd.add_option("-o,--output", o->page, "Write an HTML page of the charts (- stdout)")
      ->type_name("FILE")
      ->check(non_empty_path());
  cmd.add_option("--run-page", o->run_page,
                 "Link each alarm's runs to their lot pages: PATTERN with {id} for the run "
                 "(made by report --db --run)")
      ->type_name("PATTERN")
      ->check(CLI::Validator(
          [](const std::string& p) {
            // A validator answers with an empty string to accept and a message to refuse:
            // "lots/{id}.html" passes, "lots/page.html" does not, as every run would get the same
            // link.
            return p.find("{id}") == std::string::npos
                       ? std::string("a PATTERN holds {id}, the run's number: " + p)
                       : std::string();
          },
          ""));
  cmd.add_flag("--fail-on-alarm", o->fail_on_alarm,
               "Exit with status 1 when any rule raises an alarm (not one chance alone raises "
               "often, nor one acknowledged with its cause)");
  // Which options --cause needs or excludes is not declared to the parser; run_trend checks it
  // once all of them are known.
  add_optional(cmd, "--cause", o->cause,
               "Record TEXT as the assignable cause of the alarms on --group (acknowledged, "
               "their points out of the baseline), and print only that",
               "TEXT")
      ->check(a_name());
  // Compared as exact text with the group's name as the trend shows it, so a day has to be written
  // the same way, such as 2026-10-05.
  add_optional(cmd, "--group", o->group,
               "The group --cause is of: a day (of --station's series), or with --by a lot's or "
               "station's name",
               "GROUP")
      ->check(a_name());
  add_optional(cmd, "--chart", o->chart,
               "The chart --cause is of (\"yield\", \"af.distance mean\", ...; default: every "
               "chart of the group)",
               "NAME")
      ->check(a_name());
  add_optional(cmd, "--who", o->who, "Who records --cause (default: the login's name)", "NAME")
      ->check(a_name());
  // The pointer is captured, not the values: at this moment the options still hold their defaults,
  // and the command must see what parsing put there.
  return [o] { return run_trend(*o); };
}

}  // namespace otptool
