// One output of a lot: its opening, one piece per entry and its close. The
// entry pieces are rendered where the entry is judged (a worker process
// with -j) and written in the lot's order; nothing of the lot is held. An
// entry's warnings are rendered apart, at delivery, because only the lot
// as a whole can tell some of them (identical calibration).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tools/otptool/image_report.h"
#include "tools/otptool/plugin_session.h"

namespace otptool {

struct lot_context {
  std::string tool_version;
  std::string plugin;  // the path loaded
  log_source source = log_source::logger_hook;
  bool log = false;     // the plug-in's log lines are wanted
  bool single = false;  // one entry: told in full
  bool sample = false;  // the built-in sample, no file given
  int pid = 0;          // the checking process, for logcat lines
  bool lean = false;    // JSON without the converted calibration (the maps)
};

struct named_group {
  std::string calibration;  // "awb" or "lsc"
  std::vector<std::string> files;
};

struct lot_totals {
  size_t entries = 0, ok = 0, fail = 0, rejected = 0, unreadable = 0, warned = 0;
  std::vector<named_group> identical;
  size_t images() const { return entries - unreadable; }
  void count(const std::string& status, bool has_warnings);
};

// What the warnings of an entry go between.
struct entry_piece {
  std::string head, tail;
};

class lot_output {
 public:
  virtual ~lot_output() = default;
  virtual std::string begin() const = 0;
  virtual entry_piece entry(const image_report& r, size_t index) const = 0;
  virtual std::string warnings(const std::vector<std::string>& w) const = 0;
  virtual std::string end(const lot_totals& t) const = 0;
};

std::unique_ptr<lot_output> text_output(const lot_context& c);
std::unique_ptr<lot_output> json_output(const lot_context& c);
std::unique_ptr<lot_output> jsonl_output(const lot_context& c);
std::unique_ptr<lot_output> csv_output(const lot_context& c);

// Numbers as every output writes them: the shortest decimal that reads
// back as the value (a single-precision value at its own precision).
std::string number_text(double v);
std::string number_text(float v);

}  // namespace otptool
