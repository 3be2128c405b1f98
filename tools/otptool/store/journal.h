// A run's rows kept on the station's own disk while its database cannot be
// reached: the run's row (with its id where the database made it before),
// each entry's row, the run's end; each record framed and checked, and
// written through to the disk (fsync) at every sync, so that a station
// killed or cut off loses no judgement it told. Replayed into the
// database, in order, exactly once: the run is found by its key, an entry
// by its run and seq, so that a replay cut short and tried again adds
// nothing twice. A record cut short at the end (the station killed while
// writing it) is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "io/result.h"
#include "model/entry_record.h"
#include "store/database.h"
#include "store/run_record.h"

namespace otptool {

class run_journal {
 public:
  // The journal at `path`, created or appended to.
  static result<run_journal> open(const std::string& path);
  run_journal(run_journal&& other) noexcept;
  run_journal& operator=(run_journal&&) = delete;
  ~run_journal();

  const std::string& path() const { return path_; }
  // The run the entries after it belong to; `id` where the database made
  // its row already.
  result<void> run(const run_header& h, std::optional<int64_t> id);
  result<void> entry(size_t seq, const entry_record& r);
  result<void> finish(const std::string& ended_at, int exit_status);
  // What was written, on the disk.
  result<void> sync();

  // The (file, image SHA-256) of every entry the journal at `path` holds.
  static std::set<std::pair<std::string, std::string>> judged(const std::string& path);

  // Replays the journal at `path` into `db` and removes it; the id of the
  // last run it holds (none: no journal there).
  static result<std::optional<int64_t>> replay(const std::string& path, database& db);

 private:
  run_journal(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  result<void> record(char kind, const db_row& values);
  std::string path_;
  int fd_;
};

}  // namespace otptool
