// A lot's run kept in the database (--db): opened before the lot is
// judged, so that a database refused stops the command first; each entry
// recorded as it is handed on; the run marked finished at the end. A
// database lost in the middle is said once, the lot goes on being judged,
// and the exit status is 2.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lot/inputs.h"
#include "model/entry_record.h"
#include "store/database.h"
#include "store/run_record.h"

namespace otptool {

struct lot_options;
class plugin_session;

// The database's files as outputs, so that no input is one of them and a
// lot's directory holding them skips them.
std::vector<output_file> database_outputs(const db_url& url);

class lot_recording {
 public:
  // `limits_text`: the limits file as read (none without --limits).
  // `command`: "check", "report" or "watch".
  static std::unique_ptr<lot_recording> open(const lot_options& o, const db_url& url,
                                             const plugin_session& session,
                                             const std::optional<std::string>& limits_text,
                                             const std::string& command);
  void add(size_t index, const entry_record& r);
  // Commits what was added (a watched lot, while it waits).
  void flush();
  // Whether this station already recorded the file at `path` with the
  // content it has now (in any run, finished or not).
  bool recorded(const std::string& path);
  // The run marked finished with `status`; the status to exit with.
  int finish(int status);

 private:
  lot_recording(std::unique_ptr<database> db, run_recorder recorder)
      : db_(std::move(db)), recorder_(std::move(recorder)) {}
  std::unique_ptr<database> db_;
  run_recorder recorder_;
  std::optional<std::string> station_;
  bool lost_ = false;
};

}  // namespace otptool
