// watch: the station's mode. Each dump is judged once, as soon as it is
// complete (lot/folder_source), by the same workers and sinks as check, and
// its line written at once; now and then a running total. With --db every
// judgement is recorded in a run that stays open while the watch runs (what
// the station recorded before is not judged again on a restart); with
// --report the shift's page is kept current by the lot's page writer, from
// the lot's one summary. SIGINT, SIGTERM and SIGHUP end it: the dumps in flight are
// judged, the run closed, the totals and the last page written.
#include <unistd.h>

#include <chrono>

#include "host/plugin_session.h"
#include "io/checked_output.h"
#include "io/input_file.h"
#include "io/names.h"
#include "io/printf_string.h"
#include "io/say.h"
#include "io/service_manager.h"
#include "io/utc_now.h"
#include "lot/folder_source.h"
#include "lot/lot_run.h"
#include "output/printer.h"
#include "report/page.h"
#include "run/lot_command.h"
#include "run/lot_recording.h"
#include "run/lot_sinks.h"
#include "run/page_file.h"
#include "run/run_plan.h"
#include "run/tool_error.h"

namespace otptool {

namespace {

using clock = std::chrono::steady_clock;

// The page at most this often, the running total at most this often; the
// page at least every kPageBeat while the watch runs, so that a page not
// rewritten for three of them tells a watch that stopped.
constexpr auto kPageEvery = std::chrono::seconds(3);
constexpr auto kPageBeat = std::chrono::seconds(30);
constexpr auto kTotalEvery = std::chrono::seconds(10);

std::string totals_line(const lot_summary& t) {
  const std::optional<double> y = t.yield_pct();
  return "watch: " + counts_text(t) + "; yield " +
         (y ? printf_string("%.1f %%", *y) : std::string("none")) + "\n";
}

// The shift's page, rewritten whole now and then while dumps are judged,
// and at its beat while none come; a failure is said once while it lasts.
class shift_page {
 public:
  shift_page(std::string path, lot_page& page, checked_output& out, std::string of)
      : path_(std::move(path)), page_(&page), out_(&out), of_(std::move(of)) {}
  void changed() { changed_ = true; }
  // `last`: the watch's end, when the page is written whatever was written
  // before.
  void write_if_due(lot_tally& tally, bool last) {
    const auto since = clock::now() - written_;
    if (!last && (!changed_ || since < kPageEvery) && since < kPageBeat)
      return;
    page_->set_live(live_note{
        of_, last, utc_now(),
        static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kPageBeat).count())});
    result<page_file> file = page_file::open(path_, *out_);
    result<void> done = file ? write_lot_page(std::move(*file), *page_, tally.summary(),
                                              heatmaps_as("<p>The page a watch keeps holds no "
                                                          "heatmaps.</p>"))
                             : result<void>(failure{file.error()});
    if (!done && (!failing_ || last))
      say(done.error() + (last ? "" : "; the watch goes on, the page is tried again"));
    failing_ = !done;
    if (done)
      changed_ = false;
    written_ = clock::now();
  }

 private:
  std::string path_;
  lot_page* page_;
  checked_output* out_;
  std::string of_;  // "station W", or the folder
  bool changed_ = true, failing_ = false;
  clock::time_point written_{};
};

// What the folder gives: every dump as it completes (with --since-start
// only those that arrive), none of the watch's own outputs, none judged
// before where the run is recorded.
folder_options folder_for(const lot_options& o, lot_recording* recording,
                          const std::vector<output_file>& outputs) {
  folder_options f;
  f.dir = o.inputs.front();
  f.recursive = o.recursive;
  f.globs = o.globs;
  f.since_start = o.since_start;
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

}  // namespace

int run_watched_lot(lot_options& o, const run_plan& plan) {
  catch_stop_signals();
  const std::string dir = o.inputs.front();
  std::optional<std::string> limits_text;
  const limits bounds = load_limits(o.limits, limits_text, o.station);
  const plugin_session session = value_or_raise(
      plugin_session::open(o.plugin, lot_session_options(true, false, o.fresh_load)));
  std::unique_ptr<lot_recording> recording;
  if (plan.db)
    recording = lot_recording::open(o, *plan.db, session, limits_text);
  checked_output out = checked_output::standard_output();
  lot_sinks sinks;
  sinks.recording = recording.get();
  std::optional<shift_page> page;
  if (!o.report.empty()) {
    sinks.page.emplace(page_context{kToolVersion,
                                    session.path(),
                                    session.machine(),
                                    o.limits,
                                    bounds,
                                    utc_now(),
                                    {dir},
                                    o.fail_on_warning,
                                    o.yield_target,
                                    false,
                                    o.station ? "station " + *o.station + ", " + dir : "",
                                    ""});
    page.emplace(o.report, *sinks.page, out,
                 o.station ? "station " + *o.station : "watch of " + quoted_name(dir));
  }
  folder_source source(folder_for(o, recording.get(), plan.outputs));
  if (!source.problem().empty())
    throw tool_error{quoted_name(dir) + ": " + source.problem()};
  stop_on_signals(source);

  sinks.printers.push_back(
      {text_printer({kToolVersion, session.path(), session.machine(), session.source(), false,
                     false, false, static_cast<int>(getpid())}),
       &out});
  sinks.begin();
  out.flush();
  // Its folder watched and scanned: a service manager waiting on the
  // station (systemd's Type=notify) may go on.
  tell_service_manager("READY=1");
  lot_tally tally(bounds, sinks.page.has_value());
  size_t told = 0;
  clock::time_point told_at = clock::now(), beat_at = clock::now();
  lot_job job;
  job.source = &source;
  job.session = &session;
  job.bounds = bounds;
  job.jobs = o.jobs;
  job.memory_bytes = o.memory_bytes;
  job.image_digest = recording != nullptr;
  job.distributions = sinks.page.has_value();
  job.tally = &tally;
  size_t in_flight = 0;
  job.in_flight = &in_flight;
  job.before_fork = [&out] { out.flush(); };
  job.render = [&sinks](const entry_record& r, size_t index) { return sinks.render(r, index); };
  job.idle = [&] {
    out.flush();
    // What a backlog left in its last batch is committed once the pool
    // waits with nothing else to deliver.
    if (recording != nullptr && source.waiting() == 0 && in_flight == 0)
      recording->flush();
    if (page)
      page->write_if_due(tally, false);
    // The run says when its station was last seen, at least every beat.
    if (recording != nullptr && clock::now() - beat_at >= kPageBeat) {
      recording->beat();
      beat_at = clock::now();
    }
    const lot_summary& so_far = tally.summary();
    if (so_far.entries != told && clock::now() - told_at >= kTotalEvery) {
      out.write(totals_line(so_far));
      out.flush();
      told = so_far.entries;
      told_at = clock::now();
    }
  };
  const lot_outcome outcome =
      run_lot(job, [&](size_t index, const entry_record& r, const std::vector<entry_text>* made) {
        // Recorded before it is told: a line seen is a judgement kept, and
        // a watch killed after it judges that dump no more. Committed and
        // written at once while dumps come one by one, in batches while a
        // backlog lasts.
        sinks.take(index, r, made, source.waiting() == 0 && in_flight == 0);
        if (page)
          page->changed();
        return true;
      });

  tell_service_manager("STOPPING=1");
  sinks.end(outcome.totals);
  if (page)
    page->write_if_due(tally, true);
  // A stop asked for (SIGTERM, SIGINT, SIGHUP) is the watch's normal end:
  // 0 once every dump that arrived is judged and recorded, whatever the
  // modules' verdicts (they are in its lines and its run); 2 where the
  // plug-in stopped loading, an output failed or the database was lost.
  return close_run({&out}, recording.get(), !outcome.fatal.empty(), outcome.fatal.empty() ? 0 : 2);
}

}  // namespace otptool
