#include "lot/lot_run.h"

#include <csignal>

#include "host/deadline.h"
#include "io/names.h"
#include "io/say.h"
#include "lot/entry_codec.h"
#include "lot/workers.h"
#include "model/identical.h"
#include "tools/otpimage/sample.h"

namespace otptool {

namespace {

result<std::vector<uint8_t>> image_of(const lot_job& job, size_t index) {
  if (job.sample) {
    const auto& s = otpimage::sample_image();
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  const lot_entry& e = job.entries[index];
  if (!e.problem.empty())
    return failure{e.problem};
  return read_input(e.path, kMaxImageBytes, "an OTP image");
}

// The entry's record, or why the lot cannot go on.
entry_message judge(const lot_job& job, size_t index) {
  entry_message m;
  const std::string name = job.entries[index].name();
  const result<std::vector<uint8_t>> bytes = image_of(job, index);
  if (!bytes) {
    m.record = unreadable_record(name, bytes.error());
    return m;
  }
  result<session_result> run = [&] {
    const judging_deadline deadline;  // a plug-in that never returns costs this entry
    return job.session->run(*bytes);
  }();
  if (!run) {
    // The plug-in crashed in the ARM host: this worker ends as the host did,
    // so that the lot reports the entry as it does for a plug-in judged here.
    if (const int sig = job.session->crash_signal(); sig != 0) {
      std::signal(sig, SIG_DFL);
      std::raise(sig);
    }
    m.fatal = "cannot load plug-in " + quoted_name(job.session->path()) + ": " + run.error();
    return m;
  }
  m.record = judge_record(name, *bytes, std::move(*run));
  const std::vector<std::string> beyond = limit_warnings(job.bounds, m.record.metrics);
  m.record.warnings.insert(m.record.warnings.end(), beyond.begin(), beyond.end());
  if (job.render)
    m.rendered = job.render(m.record, index);
  if (!job.keep_log)
    m.record.log.clear();
  if (!job.keep_converted)
    m.record.converted.reset();
  return m;
}

}  // namespace

session_options lot_session_options(size_t entries, bool log_text, bool fresh) {
  session_options o;
  o.log_text = log_text || fresh;
  o.markers_from_text = fresh;
  o.markers = section_markers();
  o.reuse = !fresh && entries >= kReuseFrom;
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
  identical_tracker identical;
  capability_tally capability(job.bounds);
  batch_steps steps;
  steps.judge = [&](size_t i) { return judge(job, i).encode(); };
  steps.lost = [&](size_t i, const std::string& why) {
    entry_message m;
    m.record = unreadable_record(job.entries[i].name(), "not judged: " + why);
    return m.encode();
  };
  steps.deliver = [&](size_t i, const std::string& bytes) {
    result<entry_message> m = entry_message::decode(bytes);
    if (!m)
      m = entry_message{
          unreadable_record(job.entries[i].name(), "not judged: " + m.error()), "", {}};
    if (!m->fatal.empty()) {
      outcome.fatal = m->fatal;
      say(m->fatal);
      return false;
    }
    entry_record& r = m->record;
    const std::vector<std::string>* rendered = m->rendered.empty() ? nullptr : &m->rendered;
    bool completed = false;
    if (const std::optional<size_t> first = identical.add(i, r.digests)) {
      r.identical_to = job.entries[*first].name();
      completed = true;  // its warnings have changed
    }
    take(i, r, rendered, completed);
    if (r.status == verdict::unreadable)
      say(quoted_name(r.file) + ": " + r.error);
    outcome.totals.count(r);
    capability.add(r.metrics);
    return true;
  };
  steps.before_fork = job.before_fork ? job.before_fork : [] {};
  run_batch(job.entries.size(), job.jobs, steps);

  if (outcome.fatal.empty()) {
    for (const identical_group& g : identical.groups()) {
      named_group named{g.calibration, {}};
      for (size_t i : g.entries)
        named.files.push_back(job.entries[i].name());
      outcome.totals.identical.push_back(std::move(named));
    }
    outcome.totals.capability = capability.rows();
  }
  return outcome;
}

result<entry_record> judge_again(const lot_job& job, size_t index) {
  const result<std::vector<uint8_t>> bytes = image_of(job, index);
  if (!bytes)
    return failure{bytes.error()};
  const result<session_result> run = job.session->run(*bytes);
  if (!run)
    return failure{run.error()};
  return judge_record(job.entries[index].name(), *bytes, *run);
}

}  // namespace otptool
