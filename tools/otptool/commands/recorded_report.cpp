/*
 * Builds the HTML page from entries already in a database, without loading a plug-in or judging an
 * image. The newest run selected supplies the limits, plug-in and start time shown; one pass over
 * the recorded entries then feeds the totals, the capability tally and the page together. The page
 * is written only after that pass, because its head needs the finished totals.
 */
#include "commands/recorded_report.h"

#include <map>

#include "cli/command.h"
#include "commands/lot_recording.h"
#include "io/checked_output.h"
#include "io/names.h"
#include "lot/inputs.h"
#include "model/capability.h"
#include "model/lot_summary.h"
#include "parse/limits_file.h"
#include "report/page.h"
#include "store/recorded_entries.h"
#include "store/schema.h"

namespace otptool {

int run_recorded_report(const lot_options& o, const recorded_report_options& r) {
  const db_url url = value_or_raise(parse_db_url(o.db));
  std::vector<output_file> outputs;
  if (o.report != "-")
    outputs.push_back({"-o", o.report});
  // The database is an input here, so its files are compared with the report's path before the
  // page file is opened for writing.
  for (const output_file& f : database_outputs(url))
    refuse_output_over(f.path, outputs);
  std::unique_ptr<database> db = value_or_raise(open_database(url, false));
  value_or_raise(open_schema(*db, false, kToolVersion, ""));
  recorded_selection s;
  s.run = r.run;
  s.filter.since = r.since;
  s.filter.until = r.until;
  if (!o.station.empty())
    s.filter.station = o.station;
  if (!o.lot.empty())
    s.filter.lot = o.lot;
  const std::optional<recorded_run> newest = value_or_raise(newest_recorded_run(*db, s));
  if (!newest)
    throw tool_error{(url.kind == db_kind::sqlite ? quoted_name(url.target) : url.target) +
                     ": no finished run " +
                     (r.run ? std::to_string(*r.run) : std::string("the selection takes"))};
  limits bounds;
  if (newest->limits)
    bounds = value_or_raise(read_limits(*newest->limits),
                            "the limits recorded with run " + std::to_string(newest->id) + ": ");
  // Opened before the entries are read, so a bad path fails before that work is done.
  checked_output page_file =
      o.report == "-" ? checked_output::standard_output() : checked_output::file(o.report);
  raise_if_failed(page_file.outcome());
  const std::string runs = newest->runs == 1 ? "run " + std::to_string(newest->id)
                                             : std::to_string(newest->runs) + " runs";
  lot_page page(
      page_context{kToolVersion,
                   newest->plugin_path,
                   newest->plugin_machine,
                   newest->limits ? "recorded with run " + std::to_string(newest->id) : "",
                   bounds,
                   newest->started_at,
                   {o.db + " (" + runs + ")"},
                   o.fail_on_warning,
                   o.yield_target,
                   false});
  lot_summary totals;
  totals.distributions.emplace();
  // Capability is worked out anew against the newest run's bounds, for the entries of every run
  // selected.
  capability_tally capability(bounds);
  // Identical calibration, as each entry's identical_to tells it: the first
  // file, then every one with the same, in the lot's order.
  std::map<std::string, size_t> group_of;
  size_t index = 0;
  raise_if_failed(read_recorded_entries(*db, s, [&](const entry_record& e) {
    totals.count(e);
    capability.add(e.metrics);
    if (e.identical_to) {
      // The map holds each first file's position in totals.identical. If b.bin and then c.bin are
      // identical to a.bin, b.bin starts group 0 as {a.bin, b.bin}; for c.bin try_emplace inserts
      // nothing and finds 0, giving {a.bin, b.bin, c.bin}.
      auto [at, made] = group_of.try_emplace(*e.identical_to, totals.identical.size());
      if (made)
        totals.identical.push_back({"lsc", {*e.identical_to}});
      totals.identical[at->second].files.push_back(e.file);
    }
    page.add(e, index++);
    return true;
  }));
  totals.capability = capability.rows();
  page_file.write(page.head(totals));
  page.rows([&](std::string_view text) { page_file.write(text); });
  // write_page judges the chosen modules again to draw them; here there is only the record, so
  // their heatmaps are passed no drawing.
  for (size_t i : page.heatmap_entries())
    page_file.write(lot_page::heatmap(i, ""));
  page_file.write(page.end());
  raise_if_failed(page_file.finish());
  // Said only after the page has been finished without error, and not when standard output carries
  // the page itself.
  if (o.report != "-") {
    checked_output out = checked_output::standard_output();
    out.write("report: " + quoted_name(o.report) + " (" + runs + ", " + counts_text(totals) +
              ")\n");
    raise_if_failed(out.finish());
  }
  // The comparison and the warning test together choose between 1 and 0. Errors on the way here
  // raise instead of returning a status.
  return totals.ok != totals.entries || (o.fail_on_warning && totals.warned > 0) ? 1 : 0;
}

}  // namespace otptool
