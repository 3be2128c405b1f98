#include "run/lot_recording.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/plugin_session.h"
#include "io/names.h"
#include "io/say.h"
#include "io/utc_now.h"
#include "model/sha256.h"
#include "run/run_plan.h"
#include "run/tool_error.h"
#include "store/schema.h"

namespace otptool {

// A check's or report's entries, written into the database on a thread of
// their own: the lot's thread makes each entry's row and hands it over, the
// writer binds, inserts and commits them as the recorder batches them, and
// commits a batch half a second old while the lot waits (a build that
// hangs on an image, a FIFO), as the lot's own thread would have on the
// next entry. At most kMostWaiting rows wait (a slow database holds the
// lot back, not its memory). The first failure stops the writing; the
// lot's thread says it.
class lot_recording::writer {
 public:
  explicit writer(run_recorder& recorder) : recorder_(recorder), thread_([this] { write(); }) {}

  // False once the writer has failed (end() says why).
  bool add(db_row row) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.size() < kMostWaiting || failed_; });
    if (failed_)
      return false;
    waiting_.push_back(std::move(row));
    if (waiting_.size() == kRowsAWake)
      changed_.notify_all();
    return true;
  }

  // Every row given written (not committed: the recorder's finish does
  // that) and the thread ended; the first failure, if any.
  result<void> end() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
      thread_.join();
    if (failed_)
      return failure{failure_};
    return {};
  }

  ~writer() { (void)end(); }

 private:
  // The writer wakes for this many rows, or every tenth of a second.
  static constexpr size_t kRowsAWake = 64, kMostWaiting = 512;
  static constexpr std::chrono::milliseconds kLooksEvery{100};

  void write() {
    std::vector<db_row> rows;
    for (bool last = false; !last;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kLooksEvery,
                          [this] { return waiting_.size() >= kRowsAWake || ended_; });
        last = ended_;
        rows.swap(waiting_);
      }
      changed_.notify_all();
      result<void> done;
      for (db_row& row : rows) {
        if (done)
          done = recorder_.add_row(std::move(row));
      }
      rows.clear();
      if (done && recorder_.due())
        done = recorder_.flush();
      if (!done) {
        const std::lock_guard<std::mutex> lock(mutex_);
        failure_ = done.error();
        failed_ = true;
        waiting_.clear();
        changed_.notify_all();
        return;
      }
    }
  }

  run_recorder& recorder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<db_row> waiting_;  // handed over, not yet taken
  bool ended_ = false;
  bool failed_ = false;
  std::string failure_;
  std::thread thread_;  // last: it starts once the rest is made
};

void lot_recording::writer_ender::operator()(writer* w) const {
  delete w;
}

namespace {

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0)
    return "";
  return buf;
}

// The lot a run is of, unless --lot names it: the directory given, or the
// one the first file given is in.
std::optional<std::string> lot_name(const lot_options& o) {
  if (o.lot)
    return o.lot;
  if (o.inputs.empty() || o.inputs.front() == "-")
    return std::nullopt;
  const std::string& first = o.inputs.front();
  std::string dir = first;
  struct stat st;
  if (stat(first.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const size_t slash = first.rfind('/');
    dir = slash == std::string::npos ? "." : first.substr(0, slash + 1);
  }
  if (dir == "." || dir == "./") {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
      return std::nullopt;
    dir = cwd;
  }
  const std::string name = last_part(dir);
  if (name.empty() || name == "/")
    return std::nullopt;
  return utf8_text(name);
}

// What the run was asked, as the command line gave it.
std::string options_json(const lot_options& o) {
  nlohmann::ordered_json j;
  std::vector<std::string> inputs;
  for (const std::string& i : o.inputs)
    inputs.push_back(utf8_text(i));
  j["inputs"] = inputs;
  j["recursive"] = o.recursive;
  j["globs"] = o.globs;
  j["limits"] = o.limits.empty() ? nullptr : nlohmann::ordered_json(utf8_text(o.limits));
  j["fail_on_warning"] = o.fail_on_warning;
  j["jobs"] = o.jobs;
  j["fresh_load"] = o.fresh_load;
  j["log"] = o.log;
  j["json"] = o.json;
  j["jsonl"] = o.jsonl;
  j["csv"] = o.csv.empty() ? nullptr : nlohmann::ordered_json(utf8_text(o.csv));
  j["report"] = o.report.empty() ? nullptr : nlohmann::ordered_json(utf8_text(o.report));
  j["plot"] = o.plot.empty() ? nullptr : nlohmann::ordered_json(utf8_text(o.plot));
  j["baseline"] = o.baseline.empty() ? nullptr : nlohmann::ordered_json(utf8_text(o.baseline));
  j["yield_target"] = o.yield_target ? nlohmann::ordered_json(*o.yield_target) : nullptr;
  j["station"] = o.station ? nlohmann::ordered_json(*o.station) : nullptr;
  j["lot"] = o.lot ? nlohmann::ordered_json(*o.lot) : nullptr;
  if (o.command != lot_command::watch)
    j["resume"] = o.resume ? nlohmann::ordered_json(*o.resume) : nullptr;
  if (o.command == lot_command::watch) {
    j["since_start"] = o.since_start;
    j["journal"] = o.journal.empty() ? nullptr : nlohmann::ordered_json(utf8_text(o.journal));
  }
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A minute at most between two tries of a database that went away.
constexpr int kMostSecondsBetweenTries = 60;

}  // namespace

std::unique_ptr<lot_recording> lot_recording::open(const lot_options& o, const db_url& url,
                                                   const plugin_session& session,
                                                   const std::optional<std::string>& limits_text) {
  std::unique_ptr<lot_recording> r(new lot_recording());
  r->url_ = url;
  run_header& h = r->header_;
  h.started_at = utc_now();
  h.command = command_name(o.command);
  h.tool_version = kToolVersion;
  h.plugin_path = utf8_text(session.path());
  h.plugin_sha256 = value_or_raise(file_sha256(session.path()), quoted_name(session.path()) + ": ");
  h.plugin_machine = session.machine();
  if (limits_text) {
    h.limits = utf8_text(*limits_text);
    h.limits_sha256 = sha256_hex(
        std::span(reinterpret_cast<const uint8_t*>(limits_text->data()), limits_text->size()));
  }
  h.options = options_json(o);
  h.station = o.station;
  h.lot = lot_name(o);
  h.host = host_name();
  h.run_key = h.host + ":" + std::to_string(getpid()) + ":" + h.started_at + ":" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  if (o.command == lot_command::watch)
    r->journal_path_ = journal_path(o);
  r->resume_ = o.resume;
  // Started while its database cannot be reached, a watch judges all the
  // same, into its journal; check and report stop here.
  r->connect(true);
  return r;
}

bool lot_recording::connect(bool at_start) {
  // Not reached: check and report stop; a watch starts cut off, and a try
  // while cut off waits for the next.
  const auto not_reached = [&](const std::string& why) {
    if (journal_path_.empty())
      throw tool_error{why};
    if (at_start) {
      journaled_ = run_journal::judged(journal_path_);
      cut_off(why);
    }
    return false;
  };
  result<std::unique_ptr<database>> db = open_database(url_, db_access::write);
  if (!db)
    return not_reached(db.error());
  const result<std::string> schema = open_schema(**db, true, kToolVersion, utc_now());
  if (!schema) {
    // A database reached but refused (not ours, newer, a grant missing)
    // stops the command at its start; met again later, it is tried again.
    if (at_start)
      throw tool_error{schema.error()};
    return false;
  }
  say(*schema);
  // What a station killed or stopped while cut off kept is written first.
  if (!journal_path_.empty()) {
    journal_.reset();
    const result<std::optional<int64_t>> replayed = run_journal::replay(journal_path_, **db);
    if (!replayed) {
      if (at_start)
        throw tool_error{replayed.error()};
      journal_failed(replayed.error());
      return false;
    }
    if (*replayed && !at_start) {
      say((*db)->shown() + ": reached again; what run " + std::to_string(**replayed) +
          " judged meanwhile is recorded from " + quoted_name(journal_path_));
      run_id_ = **replayed;
    } else if (*replayed) {
      say((*db)->shown() + ": the judgements kept in " + quoted_name(journal_path_) +
          " are recorded (run " + std::to_string(**replayed) + ")");
    }
  }
  db_ = std::move(*db);
  if (!run_id_ && resume_) {
    const result<std::optional<std::string>> why = why_not_resumable(*db_, *resume_);
    if (!why)
      throw tool_error{why.error()};
    if (*why)
      throw tool_error{"--resume " + std::to_string(*resume_) + ": " + **why};
    header_.follows = resume_;
  }
  if (!run_id_) {
    // A watch started again for its station and folder resumes the run it
    // left unfinished: what that run recorded stays its, and is not judged
    // again.
    if (header_.command == "watch" && !header_.follows)
      header_.follows =
          value_or_raise(interrupted_run(*db_, header_.station, header_.lot, header_.command));
    run_recorder recorder = value_or_raise(run_recorder::begin(*db_, header_));
    if (header_.follows)
      say("run " + std::to_string(recorder.id()) + " resumes run " +
          std::to_string(*header_.follows) + ", which did not finish");
    run_id_ = recorder.id();
    recorder_.emplace(std::move(recorder));
  } else {
    recorder_.emplace(run_recorder::resume(*db_, *run_id_));
  }
  backoff_ = std::chrono::seconds(1);
  return true;
}

void lot_recording::cut_off(const std::string& why) {
  db_.reset();
  recorder_.reset();
  result<run_journal> j = run_journal::open(journal_path_);
  if (!j) {
    journal_failed(j.error());
    say(why + "; the judgements cannot be kept either");
    lost_ = true;
    return;
  }
  journal_.emplace(std::move(*j));
  say(why + "; the watch goes on, its judgements kept in " + quoted_name(journal_path_) +
      " until the database is back");
  result<void> kept = journal_->run(header_, run_id_);
  for (const auto& [seq, record] : uncommitted_) {
    if (kept)
      kept = journal_->entry(seq, record);
  }
  uncommitted_.clear();
  if (kept)
    kept = journal_->sync();
  if (!kept)
    journal_failed(kept.error());
  next_try_ = std::chrono::steady_clock::now() + backoff_;
}

void lot_recording::journal_failed(const std::string& why) {
  if (!journal_said_)
    say(why + "; the watch goes on judging");
  journal_said_ = true;
}

void lot_recording::try_again(bool now) {
  if (!journal_ || (!now && std::chrono::steady_clock::now() < next_try_))
    return;
  if (const result<void> kept = journal_->sync(); !kept)
    journal_failed(kept.error());
  if (connect(false))
    return;
  if (!journal_) {
    // The replay failed after the journal was closed: it is appended to.
    if (result<run_journal> j = run_journal::open(journal_path_))
      journal_.emplace(std::move(*j));
  }
  backoff_ = std::min(backoff_ * 2, std::chrono::seconds(kMostSecondsBetweenTries));
  next_try_ = std::chrono::steady_clock::now() + backoff_;
}

void lot_recording::add(size_t index, const entry_record& r) {
  if (lost_)
    return;
  if (journal_) {
    if (const result<void> kept = journal_->entry(index, r); !kept)
      journal_failed(kept.error());
    try_again(false);
    return;
  }
  if (journal_path_.empty()) {  // check, report: written on a thread of their own
    if (!writer_) {
      recorder_->batch_up_to(SIZE_MAX);  // committed by time
      writer_.reset(new writer(*recorder_));
    }
    if (!writer_->add(entry_values(recorder_->id(), index, r)))
      end_writer();
    return;
  }
  if (!journal_path_.empty())
    uncommitted_.emplace_back(index, r);
  if (const result<void> added = recorder_->add(index, r); !added) {
    if (!journal_path_.empty()) {
      cut_off(added.error());
      return;
    }
    say(added.error() + "; run " + std::to_string(recorder_->id()) + " stays unfinished");
    lost_ = true;
    return;
  }
  if (recorder_->pending() == 0)
    uncommitted_.clear();
}

void lot_recording::beat() {
  if (writer_ || lost_ || journal_ || !recorder_ || recorder_->pending() > 0)
    return;
  if (const result<void> done = recorder_->beat(); !done && !journal_path_.empty())
    cut_off(done.error());
}

void lot_recording::flush() {
  if (writer_ || lost_)  // a writer commits as it goes
    return;
  if (journal_) {
    if (const result<void> kept = journal_->sync(); !kept)
      journal_failed(kept.error());
    try_again(false);
    return;
  }
  if (const result<void> done = recorder_->flush(); !done) {
    if (!journal_path_.empty()) {
      cut_off(done.error());
      return;
    }
    say(done.error() + "; run " + std::to_string(recorder_->id()) + " stays unfinished");
    lost_ = true;
    return;
  }
  uncommitted_.clear();
}

bool lot_recording::recorded(const std::string& path) {
  const std::string file = utf8_text(path);
  if (!db_) {
    const result<std::string> digest = file_sha256(path);
    return digest && journaled_.count({file, *digest}) > 0;
  }
  // A name the station never recorded is not read to be told apart.
  if (!recorded_name(*db_, file, header_.station))
    return false;
  const result<std::string> digest = file_sha256(path);
  return digest && recorded_before(*db_, file, *digest, header_.station);
}

bool lot_recording::recorded_by_resumed(const std::string& path) {
  if (!db_ || !header_.follows)
    return false;
  const result<std::string> digest = file_sha256(path);
  return digest && recorded_in_run(*db_, *header_.follows, utf8_text(path), *digest);
}

bool lot_recording::end_writer() {
  const result<void> ended = writer_->end();
  writer_.reset();
  if (ended)
    return true;
  say(ended.error() + "; run " + std::to_string(recorder_->id()) + " stays unfinished");
  lost_ = true;
  return false;
}

int lot_recording::finish(int status) {
  if (writer_ && !end_writer())
    return 2;
  if (lost_)
    return 2;
  if (journal_)
    try_again(true);
  if (journal_) {
    result<void> kept = journal_->finish(utc_now(), status);
    if (kept)
      kept = journal_->sync();
    if (!kept) {
      journal_failed(kept.error());
      return 2;
    }
    say("the database is still away: the run's judgements wait in " + quoted_name(journal_path_) +
        ", recorded when the station next starts with it");
    return 2;
  }
  if (const result<void> done = recorder_->finish(utc_now(), status); !done) {
    say(done.error() + "; run " + std::to_string(recorder_->id()) + " stays unfinished");
    return 2;
  }
  return status;
}

}  // namespace otptool
