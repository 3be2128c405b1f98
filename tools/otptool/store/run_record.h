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
};

class run_recorder {
 public:
  // The run's row, committed at once (a run killed before its first entry
  // is still seen, unfinished).
  static result<run_recorder> begin(database& db, const run_header& h);

  int64_t id() const { return id_; }
  // The entry `seq` of the lot; written when its batch is committed.
  result<void> add(size_t seq, const entry_record& r);
  // Commits the entries given so far.
  result<void> flush();
  // The last batch, then the run marked finished with its end and status.
  result<void> finish(const std::string& ended_at, int exit_status);

 private:
  run_recorder(database& db, int64_t id) : db_(&db), id_(id) {}
  database* db_;
  int64_t id_;
  size_t pending_ = 0;
  std::chrono::steady_clock::time_point batch_began_{};
};

}  // namespace otptool
