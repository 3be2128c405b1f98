// check and report: the lot named, judged once, each record handed to every
// output as it comes; the page, the plot and the run's close at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "host/plugin_session.h"
#include "io/checked_output.h"
#include "io/names.h"
#include "io/progress.h"
#include "io/say.h"
#include "io/utc_now.h"
#include "lot/lot_run.h"
#include "output/printer.h"
#include "parse/lot_json.h"
#include "report/page.h"
#include "report/svg_plot.h"
#include "run/lot_command.h"
#include "run/lot_recording.h"
#include "run/lot_sinks.h"
#include "run/page_file.h"
#include "run/run_plan.h"
#include "run/tool_error.h"

namespace otptool {

namespace {

// A baseline of fewer entries is shown beside the lot, but no change is
// tested against chance on it.
constexpr size_t kBaselineTestedFrom = 10;

void say_skipped(const std::string& path, const std::string& note) {
  say(quoted_name(path) + ": " + note);
}

// The lot's entries: the paths named, walked; the sample without one.
entry_list lot_entries(const lot_options& o, const std::vector<output_file>& outputs,
                       const many_names& many = {}) {
  entry_list entries;
  if (o.inputs.empty())
    entries.push_back({kSampleName, ""});
  else
    entries =
        value_or_raise(gather_entries(o.inputs, o.recursive, outputs, o.globs, say_skipped, many));
  if (!o.plot.empty() && entries.size() != 1)
    throw tool_error{"--plot draws one image; " + std::to_string(entries.size()) + " given"};
  return entries;
}

// The baseline lot, judged as this one is (the same plug-in, limits and
// workers) before anything of this one is written, with nothing written but
// its bad entries' lines: its summary, with what the page draws. One that
// holds no image is refused.
lot_summary judge_baseline(const lot_options& o, const lot_job& job,
                           const std::vector<output_file>& outputs) {
  const std::string named = "--baseline " + quoted_name(o.baseline) + ": ";
  lot_summary summary;
  // A file is a lot as check --json or --jsonl wrote it: its entries as
  // they were judged then, its capability as its total gives it.
  struct stat st;
  if (stat(o.baseline.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    lot_tally tally(job.bounds, true);
    size_t index = 0;
    const std::vector<capability_row> capability =
        value_or_raise(read_lot_json(o.baseline,
                                     [&](const entry_record& r) {
                                       entry_record counted = r;
                                       tally.add(index++, counted);
                                     }),
                       "--baseline: ");
    summary = tally.take();
    summary.capability = capability;
  } else {
    list_source source(value_or_raise(
        gather_entries({o.baseline}, o.recursive, outputs, o.globs, say_skipped), named));
    lot_job base = job;
    base.source = &source;
    base.sample = false;
    base.render = nullptr;
    base.before_fork = nullptr;
    base.distributions = true;
    base.tally = nullptr;
    lot_outcome outcome = run_lot(
        base, [](size_t, const entry_record&, const std::vector<entry_text>*) { return true; });
    if (!outcome.fatal.empty())
      throw tool_error{named + outcome.fatal};
    summary = std::move(outcome.totals);
  }
  if (summary.images() == 0)
    throw tool_error{named + "holds no image to compare with (" + counts_text(summary) + ")"};
  return summary;
}

// An output file, opened before the lot is judged so that a bad path fails
// first.
checked_output open_output(const std::string& path) {
  checked_output file = checked_output::file(path);
  raise_if_failed(file.outcome());
  return file;
}

int write_plot(const lot_options& o, const lot_sinks& sinks, checked_output& out) {
  if (sinks.svg.empty())
    return 0;
  if (o.plot == "-") {
    out.write(sinks.svg);
    return 0;
  }
  if (const result<void> written = write_whole(o.plot, sinks.svg); !written) {
    say(written.error());
    return 2;
  }
  if (!o.json && !o.jsonl && o.csv != "-")
    out.write("plot: " + quoted_name(o.plot) + "\n");
  return 0;
}

}  // namespace

int run_judged_lot(lot_options& o, const run_plan& plan) {
  // 1. What the lot is and what judges it.
  lot_job job;
  std::optional<std::string> limits_text;
  job.bounds = load_limits(o.limits, limits_text, o.station);
  job.sample = o.inputs.empty();
  // The session's proof runs while the walk goes on, begun once the walk
  // has met names enough for a long lot: it takes about as long as walking
  // 10,000 files. Should the lot be short after all, the session opens
  // again as a short lot's, as it would had it waited for the walk.
  auto begin = [&o](bool long_lot) {
    return plugin_session::begin_open(o.plugin, lot_session_options(long_lot, o.log, o.fresh_load));
  };
  std::optional<plugin_session::opening> opening;
  list_source source(lot_entries(o, plan.outputs, {kReuseFrom, [&] { opening = begin(true); }}));
  const bool long_lot = source.may_reach(kReuseFrom);
  if (!opening || !long_lot)
    opening = begin(long_lot);
  const plugin_session session = value_or_raise(opening->finish());
  job.source = &source;
  job.session = &session;
  job.jobs = o.jobs;
  job.memory_bytes = o.memory_bytes;
  std::optional<lot_summary> baseline;
  if (!o.baseline.empty() && !o.report.empty())
    baseline = judge_baseline(o, job, plan.outputs);

  // 2. Where its outputs go, each opened before the lot is judged; the page
  // written beside its place.
  checked_output out = checked_output::standard_output();
  std::optional<page_file> page_out;
  if (!o.report.empty())
    page_out.emplace(value_or_raise(page_file::open(o.report, out)));
  std::unique_ptr<lot_recording> recording;
  if (plan.db) {
    recording = lot_recording::open(o, *plan.db, session, limits_text);
    job.image_digest = true;
  }
  // Taking over an interrupted run: what it recorded is left out, each
  // with a note, and the rest judged.
  if (recording != nullptr && recording->resumed()) {
    entry_list rest;
    for (size_t i = 0; i < source.entries().size(); ++i) {
      const lot_entry e = source.entries()[i];
      if (e.problem.empty() && e.path != "-" && recording->recorded_by_resumed(e.path))
        say_skipped(e.path, "skipped: recorded by run " + std::to_string(*recording->resumed()));
      else
        rest.push_back(e);
    }
    source = list_source(std::move(rest));
  }
  const lot_context context{
      kToolVersion, session.path(),       session.machine(), session.source(),
      o.log,        !source.may_reach(2), job.sample,        static_cast<int>(getpid())};
  std::optional<checked_output> csv_file;
  lot_sinks sinks;
  sinks.recording = recording.get();
  sinks.plot = !o.plot.empty();
  if (!o.report.empty()) {
    sinks.page.emplace(page_context{kToolVersion, context.plugin, context.plugin_machine, o.limits,
                                    job.bounds, utc_now(), o.inputs, o.fail_on_warning,
                                    o.yield_target, context.single, "", ""});
  } else if (o.plot != "-" && o.csv != "-") {
    // With --plot - or --csv -, standard output carries that alone.
    sinks.printers.push_back({o.json    ? json_printer(context)
                              : o.jsonl ? jsonl_printer(context)
                                        : text_printer(context),
                              &out});
  }
  if (!o.csv.empty())
    sinks.printers.push_back(
        {csv_printer(context), o.csv == "-" ? &out : &csv_file.emplace(open_output(o.csv))});
  job.distributions = sinks.page.has_value();
  // Metrics are computed where an output shows them or a limit bounds
  // them (a lot's text lines alone show none).
  job.metrics = !job.bounds.empty() || plan.db || sinks.page || sinks.plot ||
                std::any_of(sinks.printers.begin(), sinks.printers.end(),
                            [](const auto& p) { return p.printer->shows_metrics(); });
  sinks.begin();

  // 3. The lot, each record handed to every output as it comes: each
  // output's text made in the worker that judged the entry (and, with
  // --plot, the drawing after them), the warnings the lot completed by this
  // process.
  job.before_fork = [&] {
    out.flush();
    if (csv_file)
      csv_file->flush();
  };
  job.render = [&sinks](const entry_record& r, size_t index) { return sinks.render(r, index); };
  // A long lot's progress on a terminal, unless each entry's line goes to
  // it already.
  const bool lines_on_terminal =
      output_is_terminal() && std::any_of(sinks.printers.begin(), sinks.printers.end(),
                                          [&out](const auto& p) { return p.sink == &out; });
  job.progress = lines_on_terminal ? "" : o.report.empty() ? "check" : "report";
  job.progress_total = source.entries().size();
  const lot_outcome outcome = run_lot(
      job, [&](size_t index, const entry_record& r, const std::vector<entry_text>* rendered) {
        return sinks.take(index, r, rendered, false);
      });

  // 4. The close of each output, and the exit status.
  int status = exit_status(o, outcome);
  if (outcome.fatal.empty()) {
    sinks.end(outcome.totals);
    if (sinks.page) {
      if (baseline) {
        const bool tested = baseline->entries >= kBaselineTestedFrom;
        sinks.page->compare_with(std::move(*baseline), o.baseline, tested);
      }
      // The heatmaps of its first failing or warned modules, judged again
      // in workers, as the lot was.
      const median_maps medians = outcome.totals.distributions->medians();
      const heatmap_source heatmaps = [&](const std::vector<size_t>& chosen, const auto& put) {
        std::vector<lot_entry> again;
        for (size_t i : chosen)
          again.push_back(source.entries()[i]);
        judge_again(
            job, again,
            [&](size_t k, const entry_record& r) {
              return calibration_svg(r, lot_page::heatmap_id(chosen[k]), plot_cells::picture,
                                     &medians);
            },
            put);
      };
      if (const result<void> written =
              write_lot_page(std::move(*page_out), *sinks.page, outcome.totals, heatmaps);
          !written) {
        say(written.error());
        status = 2;
      } else if (o.report != "-") {
        out.write("report: " + quoted_name(o.report) + " (" + counts_text(outcome.totals) + ")\n");
      }
    }
    status = std::max(status, write_plot(o, sinks, out));
  }
  page_out.reset();  // a lot that stopped leaves the page that was there
  return close_run({csv_file ? &*csv_file : nullptr, &out}, recording.get(), !outcome.fatal.empty(),
                   status);
}

}  // namespace otptool
