#include "lot/lot_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <unordered_map>

#include "host/deadline.h"
#include "io/names.h"
#include "io/progress.h"
#include "io/say.h"
#include "lot/entry_codec.h"
#include "lot/workers.h"
#include "model/sha256.h"
#include "tools/otpimage/sample.h"

namespace otptool {

namespace {

result<std::vector<uint8_t>> image_of(const lot_job& job, const lot_entry& e) {
  if (job.sample) {
    const auto& s = otpimage::sample_image();
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  if (!e.problem.empty())
    return failure{e.problem};
  // A pipe may keep the worker waiting longer than an image's judging may
  // take: its deadline is not running then.
  return read_input(e.path, kMaxImageBytes, "an OTP image", worker_waits);
}

// The plug-in's run over `bytes`, in a worker, or why the plug-in no longer
// loads.
result<session_result> run_in_worker(const lot_job& job, const std::vector<uint8_t>& bytes) {
  worker_judges();  // a plug-in that never returns costs this entry
  result<session_result> run = job.session->run(bytes);
  // The plug-in crashed in the ARM host: this worker ends as the host did,
  // so that the lot reports the entry as it does for a plug-in judged here.
  if (const int sig = job.session->crash_signal(); !run && sig != 0) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
  return run;
}

// In a worker judging on the ARM host: the next entry's image, read as this
// one is judged and handed to the host, which judges it while this side
// makes this entry's record.
class image_ahead {
 public:
  void next_is(const std::string* task) { next_ = task != nullptr ? *task : std::string(); }

  // The entry's image (the one read ahead for it, or read now); then, when
  // it is read, the next entry's read ahead where it is a regular file (a
  // pipe or a device is read in its turn: it may make the reader wait).
  result<std::vector<uint8_t>> image(const lot_job& job, const std::string& task,
                                     const lot_entry& e) {
    result<std::vector<uint8_t>> bytes =
        held_ && held_->first == task ? std::move(held_->second) : image_of(job, e);
    held_.reset();
    if (bytes && !next_.empty() && job.session->on_arm()) {
      const result<lot_entry> n = decode_entry(next_);
      struct stat st;
      const bool regular = n && n->problem.empty() && n->path != "-" &&
                           stat(n->path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      if (result<std::vector<uint8_t>> next = regular ? image_of(job, *n) : failure{""}; next) {
        job.session->judge_next(*next);
        held_.emplace(std::move(next_), std::move(*next));
      }
    }
    next_.clear();
    return bytes;
  }

 private:
  std::string next_;  // the next task, none: ""
  std::optional<std::pair<std::string, std::vector<uint8_t>>> held_;
};

// The entry's record, or why the lot cannot go on.
entry_message judge(const lot_job& job, const lot_entry& e, size_t index,
                    result<std::vector<uint8_t>> bytes) {
  entry_message m;
  const std::string name = e.name();
  if (!bytes) {
    m.record = unreadable_record(name, bytes.error());
    return m;
  }
  result<session_result> run = run_in_worker(job, *bytes);
  if (!run) {
    m.fatal = "cannot load plug-in " + quoted_name(job.session->path()) + ": " + run.error();
    return m;
  }
  m.record = judge_record(name, *bytes, std::move(*run), job.metrics);
  if (job.image_digest)
    m.record.image_sha256 = sha256_hex(*bytes);
  const std::vector<std::string> beyond = limit_warnings(job.bounds, m.record.metrics);
  m.record.warnings.insert(m.record.warnings.end(), beyond.begin(), beyond.end());
  if (job.render)
    m.rendered = job.render(m.record, index);
  // A page adds up the lot's median maps from every module's maps.
  if (job.distributions && m.record.converted)
    m.record.maps = maps_of(m.record);
  // What only the outputs' texts show stays here: the parent reads the rest.
  m.record.log.clear();
  m.record.output.clear();
  m.record.converted.reset();
  return m;
}

entry_message not_judged(const std::string& name, const std::string& why) {
  entry_message m;
  m.record = unreadable_record(name, "not judged: " + why);
  return m;
}

std::string name_of(const std::string& task) {
  const result<lot_entry> e = decode_entry(task);
  return e ? e->name() : std::string();
}

}  // namespace

session_options lot_session_options(bool long_lot, bool log_text, bool fresh) {
  session_options o;
  o.log_text = log_text || fresh;
  o.markers_from_text = fresh;
  o.markers = section_markers();
  o.reuse = !fresh && long_lot;
  if (o.reuse) {
    // The sample passes every check; all zeros and all 0xff fail them in
    // two ways; the sample again must not see what they left.
    const auto& s = otpimage::sample_image();
    const std::vector<uint8_t> sample(s.begin(), s.end());
    o.proof_images = {sample, std::vector<uint8_t>(sample.size(), 0x00),
                      std::vector<uint8_t>(sample.size(), 0xff), sample};
  }
  return o;
}

lot_outcome run_lot(const lot_job& job, const record_sink& take) {
  lot_outcome outcome;
  std::optional<lot_tally> own;
  lot_tally& tally = job.tally != nullptr ? *job.tally : own.emplace(job.bounds, job.distributions);
  if (const entry_list* held = job.source->held())
    tally.names_from([held](size_t i) { return held->name(i); });
  pool_steps steps;
  size_t handed = 0, delivered = 0, delivered_all = 0;
  progress told(job.progress, "entries", job.progress_total, !job.progress.empty());
  steps.next = [&]() -> std::optional<std::string> {
    std::optional<lot_entry> e = job.source->next();
    if (!e)
      return std::nullopt;
    ++handed;
    return encode_entry(*e);
  };
  steps.may_reach = [&](size_t n) { return job.source->may_reach(n); };
  steps.arrivals = [&] { return job.source->arrivals(); };
  steps.ended = [&] { return job.source->ended(); };
  steps.idle = [&] {
    told.at(delivered_all);  // a long wait (a build that hangs) shows too
    if (job.idle)
      job.idle();
  };
  image_ahead ahead;
  steps.next_task = [&](const std::string* next) { ahead.next_is(next); };
  steps.waiting = worker_waits;
  steps.judge = [&](size_t i, const std::string& task) {
    const result<lot_entry> e = decode_entry(task);
    if (!e)
      return not_judged("", e.error()).encode();
    return judge(job, *e, i, ahead.image(job, task, *e)).encode();
  };
  steps.lost = [&](size_t, const std::string& task, const std::string& why) {
    return not_judged(name_of(task), why).encode();
  };
  steps.deliver = [&](size_t i, const std::string& task, const std::string& bytes) {
    result<entry_message> m = entry_message::decode(bytes);
    if (!m)
      m = not_judged(name_of(task), m.error());
    if (!m->fatal.empty()) {
      outcome.fatal = m->fatal;
      say(m->fatal);
      return false;
    }
    entry_record& r = m->record;
    if (job.in_flight != nullptr)
      *job.in_flight = handed - std::min(handed, ++delivered);
    const std::vector<entry_text>* rendered = m->rendered.empty() ? nullptr : &m->rendered;
    tally.add(i, r);
    told.at(++delivered_all);
    const bool go_on = take(i, r, rendered);
    if (r.status == verdict::unreadable)
      say(quoted_name(r.file) + ": " + r.error);
    return go_on;
  };
  steps.before_fork = job.before_fork ? job.before_fork : [] {};
  steps.seconds = kWorkerSeconds;
  steps.out_of_time = out_of_time();
  start_directory();  // held before the workers start: they read entries under it
  // Where the system calls cannot be filtered, said once, and judged all
  // the same.
  static bool said = false;
  if (!said && !job.session->on_arm() && *filter_missing() != '\0')
    say(std::string(filter_missing()) + ": a judged build's calls are not filtered");
  said = true;
  steps.sandbox = judging_limits(job.session->on_arm(), job.memory_bytes);
  run_pool(job.jobs, steps);

  outcome.totals = job.tally != nullptr ? tally.summary() : tally.take();
  // A lot that stopped tells only its counts.
  if (!outcome.fatal.empty()) {
    outcome.totals.identical.clear();
    outcome.totals.capability.clear();
  }
  return outcome;
}

void judge_again(const lot_job& job, const std::vector<lot_entry>& entries,
                 const std::function<std::string(size_t k, const entry_record& r)>& draw,
                 const std::function<void(size_t k, const std::string& text)>& take) {
  batch_steps steps;
  steps.judge = [&](size_t k) {
    const result<std::vector<uint8_t>> bytes = image_of(job, entries[k]);
    if (!bytes)
      return std::string();
    result<session_result> run = run_in_worker(job, *bytes);
    if (!run)
      return std::string();
    return draw(k, judge_record(entries[k].name(), *bytes, std::move(*run)));
  };
  steps.lost = [](size_t, const std::string&) { return std::string(); };
  steps.deliver = [&](size_t k, const std::string& text) {
    take(k, text);
    return true;
  };
  steps.before_fork = job.before_fork ? job.before_fork : [] {};
  steps.waiting = worker_waits;
  steps.seconds = kWorkerSeconds;
  steps.out_of_time = out_of_time();
  steps.sandbox = judging_limits(job.session->on_arm(), job.memory_bytes);
  run_batch(entries.size(), job.jobs, steps);
}

}  // namespace otptool
