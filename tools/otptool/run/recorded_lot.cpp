// report --db DB without a PATH: the lot page of recorded runs, made from
// the database alone (--run ID, or every finished run --lot, --station,
// --since and --until take), without their files: the same page as the
// run's own but for the heatmaps, which need the images. The database is
// only read.
#include "run/recorded_lot.h"
#include "io/checked_output.h"
#include "io/names.h"
#include "io/progress.h"
#include "model/lot_tally.h"
#include "parse/limits_file.h"
#include "report/page.h"
#include "run/lot_command.h"
#include "run/lot_sinks.h"
#include "run/page_file.h"
#include "run/tool_error.h"
#include "store/recorded_entries.h"
#include "store/schema.h"

namespace otptool {

lot_summary write_recorded_page(database& db, const recorded_selection& s,
                                const recorded_page_options& o,
                                const std::function<void(std::string_view)>& out,
                                std::string& runs) {
  const std::optional<recorded_run> newest = value_or_raise(newest_recorded_run(db, s));
  if (!newest)
    throw tool_error{o.db_shown + ": no run " +
                     (s.run ? std::to_string(*s.run) : std::string("the selection takes"))};
  limits bounds;
  if (newest->limits)
    bounds = value_or_raise(read_station_limits(*newest->limits),
                            "the limits recorded with run " + std::to_string(newest->id) + ": ")
                 .of(newest->station);
  runs = newest->runs == 1 ? "run " + std::to_string(newest->id)
                           : std::to_string(newest->runs) + " runs";
  // "run 5 of station B, lot L7, started 2026-12-30T05:37:08Z, in line.db";
  // of several runs, the newest's station, lot and start.
  std::string of = runs;
  if (newest->station)
    of += " of station " + *newest->station;
  if (newest->lot)
    of += std::string(newest->station ? ", lot " : " of lot ") + *newest->lot;
  of += std::string(newest->runs == 1 ? ", started " : ", the newest started ") +
        newest->started_at + ", in " + o.db_shown;
  lot_page page(
      page_context{kToolVersion,
                   newest->plugin_path,
                   newest->plugin_machine,
                   newest->limits ? "recorded with run " + std::to_string(newest->id) : "",
                   bounds,
                   newest->started_at,
                   {o.db_shown + " (" + runs + ")"},
                   o.fail_on_warning,
                   o.yield_target,
                   false,
                   of,
                   o.trend_page});
  lot_tally tally(bounds, true);
  size_t index = 0;
  progress told("report", "entries read", std::nullopt);
  raise_if_failed(read_recorded_entries(db, s, [&](const entry_record& e) {
    told.at(index + 1);
    entry_record r = e;
    tally.add(index, r);
    page.add(r, index++);
    return true;
  }));
  const lot_summary totals = tally.take();
  write_lot_page(out, page, totals, heatmaps_as(""));
  return totals;
}

int run_recorded_lot(lot_options& o, const run_plan& plan) {
  const db_url& url = *plan.db;
  std::unique_ptr<database> db = value_or_raise(open_database(url, db_access::read));
  value_or_raise(open_schema(*db, false, kToolVersion, ""));
  recorded_selection s;
  s.run = o.run;
  s.filter.since = o.since;
  s.filter.until = o.until;
  s.filter.station = o.station;
  s.filter.lot = o.lot;
  // The selection is looked at before the page's file is made.
  if (!value_or_raise(newest_recorded_run(*db, s)))
    throw tool_error{shown_name(url) + ": no run " +
                     (o.run ? std::to_string(*o.run) : std::string("the selection takes"))};
  checked_output out = checked_output::standard_output();
  page_file file = value_or_raise(page_file::open(o.report, out));
  std::string runs;
  const lot_summary totals = write_recorded_page(
      *db, s, {o.db, o.fail_on_warning, o.yield_target, o.trend_page},
      [&](std::string_view text) { file.write(text); }, runs);
  raise_if_failed(file.commit());
  if (o.report != "-")
    out.write("report: " + quoted_name(o.report) + " (" + runs + ", " + counts_text(totals) +
              ")\n");
  raise_if_failed(out.finish());
  return totals.ok != totals.entries || (o.fail_on_warning && totals.warned > 0) ? 1 : 0;
}

}  // namespace otptool
