// A run as the database keeps it: its row, made before the first entry
// and marked finished after the last; its entries written as the lot runs,
// a transaction to many of them, so that a run of any size holds a batch.
// A run that is killed, or whose database goes away, stays unfinished: the
// views leave it out. Judging an image again is a new row of a new run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "io/result.h"
#include "model/entry_record.h"
#include "store/database.h"

namespace otptool {

struct run_header {
  std::string started_at;  // UTC, "2026-12-24T17:35:20Z"
  std::string command;     // "check", "report", "watch"
  std::string tool_version;
  std::string plugin_path, plugin_sha256, plugin_machine;
  std::optional<std::string> limits, limits_sha256;  // the limits file's text
  std::string options;                               // the command's options, a JSON object
  std::optional<std::string> station, lot;
  std::string host;
  std::optional<int64_t> follows;  // the interrupted run this one resumes
  // The run's own key, made by the station (host, process, time): a run
  // begun while its database could not be reached is made once when its
  // journal is replayed, however often that is tried.
  std::string run_key;
};

// A run's row and its entries' rows as bound values, as the recorder
// writes them (and a journal keeps them while the database is away).
db_row header_values(const run_header& h);
db_row entry_values(int64_t run_id, size_t seq, const entry_record& r);
// The run's row of those values, or the one already made with its key.
result<int64_t> make_run(database& db, const db_row& header);
// An entry's row of those values, unless the run holds its seq already.
result<void> insert_entry_once(database& db, const db_row& entry);
// The run marked finished.
result<void> mark_finished(database& db, int64_t run_id, const std::string& ended_at,
                           int exit_status);

// Whether `station` (none: runs of no station) already recorded the file
// `file` with the image whose SHA-256 is `digest`, in any run, finished or
// not; false where the database cannot tell.
// The newest run of `station` and `lot` (none: of no station, of no lot)
// by `command` that did not finish and that no later run resumes: the one
// a restart resumes.
result<std::optional<int64_t>> interrupted_run(database& db,
                                               const std::optional<std::string>& station,
                                               const std::optional<std::string>& lot,
                                               const std::string& command);

// Why run `id` cannot be taken over (none: it can): there is none, it
// finished, another run took it over.
result<std::optional<std::string>> why_not_resumable(database& db, int64_t id);
// Whether run `run` recorded the file `file` with the image `digest`.
bool recorded_in_run(database& db, int64_t run, const std::string& file, const std::string& digest);

bool recorded_before(database& db, const std::string& file, const std::string& digest,
                     const std::optional<std::string>& station);
// Whether `station` recorded the file `file` at all, with any content.
bool recorded_name(database& db, const std::string& file,
                   const std::optional<std::string>& station);

class run_recorder {
 public:
  // The run's row, committed at once (a run killed before its first entry
  // is still seen, unfinished).
  static result<run_recorder> begin(database& db, const run_header& h);
  // The run `id`, made before, recorded into again (after an outage).
  static run_recorder resume(database& db, int64_t id) { return run_recorder(db, id); }

  int64_t id() const { return id_; }
  // The entry `seq` of the lot; written when its batch is committed.
  result<void> add(size_t seq, const entry_record& r);
  // The same, its values made already (entry_values of this run).
  result<void> add_row(db_row values);
  // Commits the entries given so far, and when the station was seen.
  result<void> flush();
  // A batch is committed at `entries` (2,000 unless set), or half a second
  // after its first. A lot judged as fast as it can be read (check, report)
  // commits by time alone: each commit writes again the index pages its
  // entries reached, all over the file for the images' digests (a lot of
  // 100,000 took 4.4 s in batches of 2,000, 2.5 s by time).
  void batch_up_to(size_t entries) { batch_entries_ = entries; }
  // Says the station is still there (a watch with nothing to record).
  result<void> beat();
  // Entries given and not yet committed.
  size_t pending() const { return pending_; }
  // Whether the batch given is as old as a batch may get.
  bool due() const;
  // The last batch, then the run marked finished with its end and status.
  result<void> finish(const std::string& ended_at, int exit_status);

 private:
  run_recorder(database& db, int64_t id) : db_(&db), id_(id) {}
  // The run's station seen now (its seen_at).
  result<void> seen();
  // The entries given since the last write (database::insert_rows).
  result<void> write_rows();
  database* db_;
  int64_t id_;
  size_t batch_entries_ = 2000;
  size_t pending_ = 0;   // given since the batch's transaction began
  size_t buffered_ = 0;  // of them, not yet inserted
  db_row rows_;          // their values, row after row
  std::chrono::steady_clock::time_point batch_began_{};
};

}  // namespace otptool
