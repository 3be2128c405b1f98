#include "commands/lot_command.h"
#include "commands/lot_recording.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>

#include "host/plugin_session.h"
#include "io/checked_output.h"
#include "io/input_file.h"
#include "io/names.h"
#include "io/say.h"
#include "io/utc_now.h"
#include "lot/lot_run.h"
#include "output/printer.h"
#include "parse/limits_file.h"
#include "parse/lot_json.h"
#include "report/page.h"
#include "report/svg_plot.h"

namespace otptool {

namespace {

constexpr size_t kMaxLimitsBytes = 1 << 20;

// An output file, opened before the lot is judged so that a bad path fails
// first.
checked_output open_output(const std::string& path) {
  checked_output file = checked_output::file(path);
  raise_if_failed(file.outcome());
  return file;
}

// Where each of the lot's outputs goes.
struct output_plan {
  checked_output out = checked_output::standard_output();
  std::optional<checked_output> csv_file, page_file;
  struct printed {
    std::unique_ptr<lot_printer> printer;
    checked_output* sink;
  };
  std::vector<printed> printers;
  std::optional<lot_page> page;
  std::string svg;  // --plot: the one image's drawing

  checked_output& page_sink() { return page_file ? *page_file : out; }
};

void plan_outputs(const lot_options& o, const lot_context& context, const limits& bounds,
                  output_plan& plan) {
  if (!o.report.empty()) {
    if (o.report != "-")
      plan.page_file.emplace(open_output(o.report));
    plan.page.emplace(page_context{kToolVersion, context.plugin, context.plugin_machine, o.limits,
                                   bounds, utc_now(), o.inputs, o.fail_on_warning, o.yield_target,
                                   context.single});
  } else if (o.plot != "-" && o.csv != "-") {
    // With --plot - or --csv -, standard output carries that alone.
    plan.printers.push_back({o.json    ? json_printer(context)
                             : o.jsonl ? jsonl_printer(context)
                                       : text_printer(context),
                             &plan.out});
  }
  if (!o.csv.empty()) {
    checked_output* sink = &plan.out;
    if (o.csv != "-")
      sink = &plan.csv_file.emplace(open_output(o.csv));
    plan.printers.push_back({csv_printer(context), sink});
  }
}

// The page, once the lot is judged: the heatmaps of its first failing or
// warned modules judged again in workers, as the lot was.
int write_page(const lot_options& o, const lot_job& job, const std::vector<lot_entry>& entries,
               const lot_summary& totals, output_plan& plan) {
  checked_output& page = plan.page_sink();
  page.write(plan.page->head(totals));
  plan.page->rows([&](std::string_view text) { page.write(text); });
  const std::vector<size_t> chosen = plan.page->heatmap_entries();
  const median_maps medians = totals.distributions->medians();
  std::vector<lot_entry> again;
  for (size_t i : chosen)
    again.push_back(entries[i]);
  judge_again(
      job, again,
      [&](size_t k, const entry_record& r) {
        return calibration_svg(r, lot_page::heatmap_id(chosen[k]), plot_cells::picture, &medians);
      },
      [&](size_t k, const std::string& svg) { page.write(lot_page::heatmap(chosen[k], svg)); });
  page.write(plan.page->end());
  if (plan.page_file) {
    if (const result<void> written = plan.page_file->finish(); !written) {
      say(written.error());
      return 2;
    }
  }
  if (o.report != "-")
    plan.out.write("report: " + quoted_name(o.report) + " (" + counts_text(totals) + ")\n");
  return 0;
}

int write_plot(const lot_options& o, output_plan& plan) {
  if (plan.svg.empty())
    return 0;
  if (o.plot == "-") {
    plan.out.write(plan.svg);
    return 0;
  }
  if (const result<void> written = write_whole(o.plot, plan.svg); !written) {
    say(written.error());
    return 2;
  }
  if (!o.json && !o.jsonl && o.csv != "-")
    plan.out.write("plot: " + quoted_name(o.plot) + "\n");
  return 0;
}

// No two outputs onto one file.
void refuse_shared_outputs(const std::vector<output_file>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t k = i + 1; k < outputs.size(); ++k) {
      const output_file &a = outputs[i], &b = outputs[k];
      struct stat sa, sb;
      const bool same =
          a.path == b.path || (stat(a.path.c_str(), &sa) == 0 && stat(b.path.c_str(), &sb) == 0 &&
                               sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino);
      if (same && a.path != "-")
        throw tool_error{quoted_name(b.path) + " is the output of " + a.option + " and of " +
                         b.option + "; give each its own file"};
    }
  }
}

}  // namespace

limits load_limits(const std::string& path, std::optional<std::string>& text) {
  if (path.empty())
    return {};
  const std::vector<uint8_t> bytes =
      value_or_raise(read_input(path, kMaxLimitsBytes, "a limits file"), quoted_name(path) + ": ");
  text.emplace(bytes.begin(), bytes.end());
  return value_or_raise(read_limits(*text), quoted_name(path) + ": ");
}

void refuse_output_over(const std::string& input, const std::vector<output_file>& outputs) {
  for (const output_file& o : outputs) {
    if (same_file(input, o.path))
      throw tool_error{overwrite_refusal(input == "-" ? kStandardInputName : input, o).message};
  }
}

int exit_status(const lot_options& o, const lot_outcome& outcome) {
  const lot_summary& t = outcome.totals;
  if (!outcome.fatal.empty() || t.unreadable > 0)
    return 2;
  if (t.ok != t.entries || (o.fail_on_warning && t.warned > 0))
    return 1;
  return 0;
}

std::string counts_text(const lot_summary& t) {
  return std::to_string(t.entries) + " entries, " + std::to_string(t.ok) + " ok, " +
         std::to_string(t.fail) + " fail, " + std::to_string(t.rejected) + " rejected, " +
         std::to_string(t.unreadable) + " unreadable, " + std::to_string(t.warned) + " warned";
}

void add_lot_options(CLI::App& cmd, lot_options& o) {
  add_paths(cmd, o.inputs, true);
  add_recursive(cmd, o.recursive);
  cmd.add_option("-g,--glob", o.globs,
                 "Take from a DIR only the files matching GLOB (!GLOB leaves them out; repeatable)")
      ->type_name("GLOB")
      ->allow_extra_args(false);
  cmd.add_option("--limits", o.limits, "Warn of metrics outside the bounds in FILE.json")
      ->type_name("FILE")
      ->check(non_empty_path());
  cmd.add_flag("--fail-on-warning", o.fail_on_warning,
               "Count an entry with a warning as a failure (exit status 1)");
  add_jobs(cmd, o.jobs);
  cmd.add_option("--plugin", o.plugin, "Plug-in to load instead of the one built here")
      ->type_name("FILE")
      ->each([&o](const std::string&) { o.plugin_given = true; });
  cmd.add_flag("--fresh-load", o.fresh_load,
               "Load the plug-in afresh for each image and format every log line (slower; "
               "the same results)");
  cmd.add_option("--db", o.db,
                 "Record the run and every entry in a database: an SQLite FILE (sqlite:FILE) or "
                 "postgresql://...")
      ->type_name("URL")
      ->check(non_empty_path());
  cmd.add_option("--station", o.station, "The station the run is recorded for (with --db)")
      ->type_name("NAME");
  cmd.add_option("--lot", o.lot,
                 "The lot the run is recorded as (with --db; default: the lot directory's name)")
      ->type_name("NAME");
}

namespace {

// What the lot writes, checked before anything is read: no two outputs
// onto one file, none onto the limits file or the plug-in, the database's
// files among them.
struct lot_outputs {
  std::vector<output_file> files;
  std::optional<db_url> db;
};

lot_outputs checked_outputs(const lot_options& o) {
  lot_outputs out;
  for (const auto& [option, path] :
       {std::pair{"--csv", o.csv}, std::pair{"--plot", o.plot}, std::pair{"-o", o.report}}) {
    if (!path.empty())
      out.files.push_back({option, path});
  }
  if (!o.db.empty()) {
    out.db = value_or_raise(parse_db_url(o.db));
    for (output_file& f : database_outputs(*out.db))
      out.files.push_back(std::move(f));
  } else if (!o.station.empty() || !o.lot.empty()) {
    throw tool_error{"--station and --lot name the run recorded with --db; give --db URL"};
  }
  refuse_shared_outputs(out.files);
  refuse_output_over(o.limits, out.files);
  if (o.plugin_given)
    refuse_output_over(o.plugin, out.files);
  if (o.limits == "-" && std::find(o.inputs.begin(), o.inputs.end(), "-") != o.inputs.end())
    throw tool_error{
        "- (standard input) is given as an image and as --limits; it can be read once"};
  return out;
}

// The lot's entries: the paths named, walked; the sample without one.
std::vector<lot_entry> lot_entries(const lot_options& o, const std::vector<output_file>& outputs,
                                   const many_names& many = {}) {
  std::vector<lot_entry> entries;
  if (o.inputs.empty()) {
    entries.push_back({kSampleName, ""});
  } else {
    entries = value_or_raise(gather_entries(
        o.inputs, o.recursive, outputs, o.globs,
        [](const std::string& path, const std::string& note) {
          say(quoted_name(path) + ": " + note);
        },
        many));
  }
  if (!o.plot.empty() && entries.size() != 1)
    throw tool_error{"--plot draws one image; " + std::to_string(entries.size()) + " given"};
  return entries;
}

// One record handed to every output in the lot's order: each printer's
// text as the worker made it (or made here, for an entry the parent made),
// the warnings the lot completed between its body and its tail; false
// where nothing can be written any more (standard output's reader gone,
// say), so that the rest of the lot is not judged.
bool deliver(output_plan& plan, lot_recording* recording, size_t index, const entry_record& r,
             const std::vector<entry_text>* rendered) {
  for (size_t k = 0; k < plan.printers.size(); ++k) {
    const lot_printer& p = *plan.printers[k].printer;
    const entry_text made = rendered != nullptr ? entry_text{} : p.entry(r, index);
    const entry_text& t = rendered != nullptr ? (*rendered)[k] : made;
    checked_output& sink = *plan.printers[k].sink;
    sink.write(t.body);
    sink.write(p.lot_part(r));
    sink.write(t.tail);
  }
  if (plan.page)
    plan.page->add(r, index);
  if (recording != nullptr)
    recording->add(index, r);
  if (rendered != nullptr && rendered->size() > plan.printers.size())
    plan.svg = rendered->back().body;
  return plan.page || plan.printers.empty() ||
         !std::all_of(plan.printers.begin(), plan.printers.end(),
                      [](const output_plan::printed& p) { return p.sink->failed(); });
}

// The baseline lot, judged as this one is (the same plug-in, limits and
// workers), with nothing written but its bad entries' lines: its summary,
// with what the page draws.
lot_summary judge_baseline(const lot_options& o, const lot_job& job,
                           const std::vector<output_file>& outputs) {
  // A file is a lot as check --json or --jsonl wrote it: its entries as
  // they were judged then, its capability as its total gives it.
  struct stat st;
  if (stat(o.baseline.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    lot_summary read;
    read.distributions.emplace();
    read.capability =
        value_or_raise(read_lot_json(o.baseline, [&read](const entry_record& r) { read.count(r); }),
                       "--baseline: ");
    return read;
  }
  list_source source(
      value_or_raise(gather_entries({o.baseline}, o.recursive, outputs, o.globs,
                                    [](const std::string& path, const std::string& note) {
                                      say(quoted_name(path) + ": " + note);
                                    }),
                     "--baseline " + quoted_name(o.baseline) + ": "));
  lot_job base = job;
  base.source = &source;
  base.sample = false;
  base.render = nullptr;
  base.before_fork = nullptr;
  base.distributions = true;
  lot_outcome outcome = run_lot(
      base, [](size_t, const entry_record&, const std::vector<entry_text>*) { return true; });
  if (!outcome.fatal.empty())
    throw tool_error{"--baseline " + quoted_name(o.baseline) + ": " + outcome.fatal};
  return std::move(outcome.totals);
}

// The close of each output, and the exit status.
int close_outputs(const lot_options& o, const lot_job& job, const list_source& source,
                  const lot_outcome& outcome, output_plan& plan, lot_recording* recording) {
  int status = exit_status(o, outcome);
  if (outcome.fatal.empty()) {
    for (const output_plan::printed& p : plan.printers)
      p.sink->write(p.printer->end(outcome.totals));
    if (plan.page)
      status = std::max(status, write_page(o, job, source.entries(), outcome.totals, plan));
    status = std::max(status, write_plot(o, plan));
  }
  for (checked_output* sink : {plan.csv_file ? &*plan.csv_file : nullptr, &plan.out}) {
    if (sink == nullptr)
      continue;
    if (const result<void> written = sink->finish(); !written) {
      say(written.error());
      status = 2;
    }
  }
  // A lot that stopped (its plug-in no longer loads) stays unfinished.
  if (recording != nullptr && outcome.fatal.empty())
    status = recording->finish(status);
  return status;
}

}  // namespace

int run_lot_command(lot_options o) {
  // 1. What the lot is and what judges it.
  if ((o.plot == "-") + (o.csv == "-") + (o.json || o.jsonl) + (o.report == "-") > 1)
    throw tool_error{"--plot -, --csv - and --json/--jsonl all want standard output; give a FILE"};
  if (!o.plugin_given)
    o.plugin = default_plugin_path();
  else if (o.plugin.empty())
    throw tool_error{"--plugin \"\": an empty path names no plug-in"};
  const lot_outputs outputs = checked_outputs(o);
  lot_job job;
  std::optional<std::string> limits_text;
  job.bounds = load_limits(o.limits, limits_text);
  job.sample = o.inputs.empty();
  // The session's proof runs while the walk goes on, begun once the walk
  // has met names enough for a long lot: it takes about as long as walking
  // 10,000 files. Should the lot be short after all, the session opens
  // again as a short lot's, as it would had it waited for the walk.
  auto begin = [&o](bool long_lot) {
    return plugin_session::begin_open(o.plugin, lot_session_options(long_lot, o.log, o.fresh_load));
  };
  std::optional<plugin_session::opening> opening;
  list_source source(lot_entries(o, outputs.files, {kReuseFrom, [&] { opening = begin(true); }}));
  const bool long_lot = source.may_reach(kReuseFrom);
  if (!opening || !long_lot)
    opening = begin(long_lot);
  const plugin_session session = value_or_raise(opening->finish());
  job.source = &source;
  job.session = &session;
  job.jobs = o.jobs;
  std::unique_ptr<lot_recording> recording;
  if (outputs.db) {
    recording = lot_recording::open(o, *outputs.db, session, limits_text,
                                    o.report.empty() ? "check" : "report");
    job.image_digest = true;
  }

  // 2. Where its outputs go.
  const lot_context context{
      kToolVersion, session.path(),       session.machine(), session.source(),
      o.log,        !source.may_reach(2), job.sample,        static_cast<int>(getpid())};
  output_plan plan;
  plan_outputs(o, context, job.bounds, plan);
  job.distributions = plan.page.has_value();
  for (const output_plan::printed& p : plan.printers)
    p.sink->write(p.printer->begin());

  // 3. The lot, each record handed to every output as it comes: each
  // output's text made in the worker that judged the entry (and, with
  // --plot, the drawing after them), the warnings the lot completed by this
  // process.
  job.before_fork = [&plan] {
    plan.out.flush();
    if (plan.csv_file)
      plan.csv_file->flush();
  };
  const bool plot = !o.plot.empty();
  job.render = [&plan, plot](const entry_record& r, size_t index) {
    std::vector<entry_text> texts;
    for (const output_plan::printed& p : plan.printers)
      texts.push_back(p.printer->entry(r, index));
    if (plot && r.converted)
      texts.push_back({calibration_svg(r), ""});
    return texts;
  };
  const lot_outcome outcome = run_lot(
      job, [&](size_t index, const entry_record& r, const std::vector<entry_text>* rendered) {
        return deliver(plan, recording.get(), index, r, rendered);
      });
  if (plan.page && !o.baseline.empty() && outcome.fatal.empty())
    plan.page->compare_with(judge_baseline(o, job, outputs.files), o.baseline);
  return close_outputs(o, job, source, outcome, plan, recording.get());
}

}  // namespace otptool
