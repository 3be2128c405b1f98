// `otptool watch DIR`: the station's mode. Each dump is judged once, as
// soon as it is complete (lot/folder_source), by the same workers as check,
// and its line written at once; now and then a running total. With --db
// every judgement is recorded in a run that stays open while the watch
// runs (what the station recorded before is not judged again on a
// restart); with --report the shift's lot page is kept current, written
// whole beside itself and renamed into place. SIGINT and SIGTERM end it:
// the dumps in flight are judged, the run closed, the totals written.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "cli/shared_options.h"
#include "commands/commands.h"
#include "commands/lot_command.h"
#include "commands/lot_recording.h"
#include "host/plugin_session.h"
#include "io/checked_output.h"
#include "io/input_file.h"
#include "io/names.h"
#include "io/printf_string.h"
#include "io/say.h"
#include "io/utc_now.h"
#include "lot/folder_source.h"
#include "lot/lot_run.h"
#include "output/printer.h"
#include "parse/limits_file.h"
#include "report/page.h"

namespace otptool {

namespace {

using clock = std::chrono::steady_clock;

// The page at most this often, the running total at most this often.
constexpr auto kPageEvery = std::chrono::seconds(3);
constexpr auto kTotalEvery = std::chrono::seconds(10);

struct watch_options {
  lot_options lot;
  std::string report;
  bool since_start = false;
};

std::string totals_line(const lot_summary& t) {
  const std::optional<double> y = t.yield_pct();
  return "watch: " + counts_text(t) + "; yield " +
         (y ? printf_string("%.1f %%", *y) : std::string("none")) + "\n";
}

// The page of the shift so far, written beside its place and renamed into
// it, so that a browser never reads half of one; a failure is said once
// while it lasts.
class shift_page {
 public:
  shift_page(std::string path, page_context c) : path_(std::move(path)), page_(std::move(c)) {
    const std::string name = last_part(path_);
    temporary_ = path_.substr(0, path_.size() - name.size()) + "." + name + ".writing";
  }
  void add(const entry_record& r, size_t index) {
    page_.add(r, index);
    changed_ = true;
  }
  void write_if_due(const lot_summary& t, bool now) {
    if (!changed_ || (!now && clock::now() - written_ < kPageEvery))
      return;
    std::string text = page_.head(t);
    page_.rows([&](std::string_view s) { text.append(s); });
    for (size_t i : page_.heatmap_entries())
      text += lot_page::heatmap(i, "<p>The page a watch keeps holds no heatmaps.</p>");
    text += page_.end();
    result<void> done = write_whole(temporary_, text);
    if (done && std::rename(temporary_.c_str(), path_.c_str()) != 0)
      done = failure{quoted_name(path_) + ": " + std::strerror(errno)};
    if (!done && !failing_)
      say(done.error() + "; the watch goes on, the page is tried again");
    failing_ = !done;
    if (done)
      changed_ = false;
    written_ = clock::now();
  }
  const std::string& temporary() const { return temporary_; }

 private:
  std::string path_, temporary_;
  lot_page page_;
  bool changed_ = true, failing_ = false;
  clock::time_point written_{};
};

// The watch's outputs: the page it keeps and the database's files; none
// may be the limits file or the plug-in.
std::vector<output_file> watch_outputs(const watch_options& w, std::optional<db_url>& db) {
  const lot_options& o = w.lot;
  std::vector<output_file> outputs;
  if (!w.report.empty())
    outputs.push_back({"--report", w.report});
  if (!o.db.empty()) {
    db = value_or_raise(parse_db_url(o.db));
    for (output_file& f : database_outputs(*db))
      outputs.push_back(std::move(f));
  }
  refuse_output_over(o.limits, outputs);
  refuse_output_over(o.plugin, outputs);
  return outputs;
}

// What the folder gives: every dump as it completes (with --since-start
// only those that arrive), none of the watch's own outputs, none judged
// before where the run is recorded.
folder_options folder_for(const watch_options& w, lot_recording* recording,
                          const std::vector<output_file>& outputs) {
  folder_options f;
  f.dir = w.lot.inputs.front();
  f.recursive = w.lot.recursive;
  f.globs = w.lot.globs;
  f.since_start = w.since_start;
  if (recording != nullptr)
    f.judged_before = [recording](const std::string& path) { return recording->recorded(path); };
  f.say = [](const std::string& line) { say(line); };
  std::vector<std::string> own;
  for (const output_file& out : outputs)
    own.push_back(out.path);
  f.skip = [own](const std::string& path) {
    for (const std::string& out : own) {
      if (same_file(path, out))
        return true;
    }
    return false;
  };
  return f;
}

// The station's lines as dumps are judged: each entry recorded before it is
// told, the running total now and then, the page kept current.
struct station_log {
  checked_output out = checked_output::standard_output();
  std::unique_ptr<lot_printer> printer;
  lot_recording* recording = nullptr;
  shift_page* page = nullptr;
  const folder_source* source = nullptr;
  lot_summary so_far;  // what the page draws added up here, the totals at the end
  size_t told = 0;
  clock::time_point told_at = clock::now();

  void idle() {
    out.flush();
    if (recording != nullptr)
      recording->flush();
    if (page != nullptr)
      page->write_if_due(so_far, false);
    if (so_far.entries != told && clock::now() - told_at >= kTotalEvery) {
      out.write(totals_line(so_far));
      out.flush();
      told = so_far.entries;
      told_at = clock::now();
    }
  }
  void take(size_t index, const entry_record& r, const std::vector<entry_text>* made) {
    // Recorded before it is told: a line seen is a judgement kept, and a
    // watch killed after it judges that dump no more. Committed at once
    // while dumps come one by one, in batches while a backlog lasts.
    if (recording != nullptr) {
      recording->add(index, r);
      if (source->waiting() == 0)
        recording->flush();
    }
    const entry_text t = made != nullptr ? (*made)[0] : printer->entry(r, index);
    out.write(t.body);
    out.write(printer->lot_part(r));
    out.write(t.tail);
    if (source->waiting() == 0)
      out.flush();  // at once, unless a backlog's next lines follow
    so_far.count(r);
    if (page != nullptr)
      page->add(r, index);
  }
  int end(const lot_options& o, const lot_outcome& outcome) {
    out.write(printer->end(outcome.totals));
    if (page != nullptr) {
      lot_summary last = outcome.totals;
      last.distributions = std::move(so_far.distributions);
      page->write_if_due(last, true);
    }
    int status = exit_status(o, outcome);
    if (const result<void> written = out.finish(); !written) {
      say(written.error());
      status = 2;
    }
    if (recording != nullptr && outcome.fatal.empty())
      status = recording->finish(status);
    return status;
  }
};

int run_watch(watch_options w) {
  lot_options& o = w.lot;
  if (o.inputs.size() != 1)
    throw tool_error{"watch takes one DIR, " + std::to_string(o.inputs.size()) + " given"};
  const std::string dir = o.inputs.front();
  if (!o.plugin_given)
    o.plugin = default_plugin_path();
  std::optional<db_url> db;
  const std::vector<output_file> outputs = watch_outputs(w, db);
  std::optional<std::string> limits_text;
  const limits bounds = load_limits(o.limits, limits_text);
  const plugin_session session = value_or_raise(
      plugin_session::open(o.plugin, lot_session_options(true, false, o.fresh_load)));
  std::unique_ptr<lot_recording> recording;
  if (db)
    recording = lot_recording::open(o, *db, session, limits_text, "watch");
  std::optional<shift_page> page;
  if (!w.report.empty())
    page.emplace(w.report, page_context{kToolVersion,
                                        session.path(),
                                        session.machine(),
                                        o.limits,
                                        bounds,
                                        utc_now(),
                                        {dir},
                                        o.fail_on_warning,
                                        o.yield_target,
                                        false});
  folder_source source(folder_for(w, recording.get(), outputs));
  if (!source.problem().empty())
    throw tool_error{quoted_name(dir) + ": " + source.problem()};
  stop_on_signals(source);

  station_log log;
  log.printer = text_printer({kToolVersion, session.path(), session.machine(), session.source(),
                              false, false, false, static_cast<int>(getpid())});
  log.recording = recording.get();
  log.page = page ? &*page : nullptr;
  log.source = &source;
  if (page)
    log.so_far.distributions.emplace();
  log.out.write(log.printer->begin());
  log.out.flush();
  lot_job job;
  job.source = &source;
  job.session = &session;
  job.bounds = bounds;
  job.jobs = o.jobs;
  job.image_digest = recording != nullptr;
  job.before_fork = [&log] { log.out.flush(); };
  job.render = [&log](const entry_record& r, size_t index) {
    return std::vector<entry_text>{log.printer->entry(r, index)};
  };
  job.idle = [&log] { log.idle(); };
  const lot_outcome outcome = run_lot(
      job, [&log](size_t index, const entry_record& r, const std::vector<entry_text>* made) {
        log.take(index, r, made);
        return true;
      });
  return log.end(o, outcome);
}

}  // namespace

command_run attach_watch(CLI::App& cmd) {
  auto w = std::make_shared<watch_options>();
  cmd.footer(kUsageFooter);
  add_lot_options(cmd, w->lot);
  cmd.add_option("--report", w->report,
                 "Keep the shift's lot page in FILE current (rewritten whole, renamed into place)")
      ->type_name("FILE")
      ->check(non_empty_path());
  cmd.add_flag("--since-start", w->since_start,
               "Judge only the dumps that arrive, not those in DIR at the start");
  return [w] { return run_watch(*w); };
}

}  // namespace otptool
