// A lot's run kept in the database (--db): opened before the lot is
// judged, so that a database refused stops the command first; each entry
// recorded as it is handed on; the run marked finished at the end. A
// database lost in the middle of check or report is said once, the lot
// goes on being judged, and the exit status is 2.
//
// A watch loses nothing to an outage: cut off from its database (or
// started while it cannot be reached), it says so once and keeps each
// judgement in its journal (store/journal.h), written through to the disk;
// it tries the database again, one second after the cut and twice as long
// after each try up to a minute, and when it is back replays the journal
// into it, in order and exactly once, and says so. A journal left by a
// station killed or stopped while cut off is replayed when it starts with
// its database.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <chrono>
#include <utility>

#include "model/entry_record.h"
#include "run/lot_options.h"
#include "store/database.h"
#include "store/journal.h"
#include "store/run_record.h"

namespace otptool {

class plugin_session;

class lot_recording {
 public:
  // `limits_text`: the limits file as read (none without --limits).
  static std::unique_ptr<lot_recording> open(const lot_options& o, const db_url& url,
                                             const plugin_session& session,
                                             const std::optional<std::string>& limits_text);
  void add(size_t index, const entry_record& r);
  // Commits what was added (a watched lot, while it waits).
  void flush();
  // Says the station is still there, with nothing to record (a watch's
  // beat); cut off, nothing.
  void beat();
  // Whether this station already recorded the file at `path` with the
  // content it has now (in any run, finished or not; cut off: in its
  // journal).
  bool recorded(const std::string& path);
  // Whether the run this one takes over (--resume) recorded the file at
  // `path` with the content it has now.
  bool recorded_by_resumed(const std::string& path);
  std::optional<int64_t> resumed() const { return header_.follows; }
  // The run marked finished with `status`; the status to exit with (2
  // where the judgements wait in the journal).
  int finish(int status);

 private:
  lot_recording() = default;
  bool connect(bool at_start);
  void cut_off(const std::string& why);
  void try_again(bool now);
  void journal_failed(const std::string& why);

  // The thread that writes a check's or report's entries, off the path
  // that hands the lot's entries on.
  class writer;
  struct writer_ender {
    void operator()(writer* w) const;
  };
  // The writer's rows all written and its thread ended; false when it
  // failed, which is said once (the lot goes on unrecorded).
  bool end_writer();

  db_url url_{};
  std::unique_ptr<database> db_;
  std::optional<run_recorder> recorder_;
  std::unique_ptr<writer, writer_ender> writer_;
  run_header header_;
  std::optional<int64_t> run_id_;
  std::string journal_path_;  // "": no journal (check, report)
  std::optional<run_journal> journal_;
  // What the database has not committed yet, journaled should it go.
  std::vector<std::pair<size_t, entry_record>> uncommitted_;
  std::chrono::steady_clock::time_point next_try_{};
  std::chrono::seconds backoff_{1};
  std::set<std::pair<std::string, std::string>> journaled_;  // (file, digest) held there
  std::optional<int64_t> resume_;                            // --resume
  bool lost_ = false, journal_said_ = false;
};

}  // namespace otptool
