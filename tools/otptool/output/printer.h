// One output of a lot, one file per format: its opening, the text of each
// entry's record as it arrives in the lot's order, and its close. Nothing
// of the lot is held.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/plugin_session.h"
#include "model/entry_record.h"
#include "model/entry_text.h"
#include "model/lot_summary.h"

namespace otptool {

struct lot_context {
  std::string tool_version;
  std::string plugin;                     // the path loaded
  std::string plugin_machine = "x86-64";  // "32-bit ARM": judged in otptool-arm-host
  log_source source = log_source::logger_hook;
  bool log = false;     // the plug-in's log lines are wanted
  bool single = false;  // one entry: told in full
  bool sample = false;  // the built-in sample, no file given
  int pid = 0;          // the checking process, for logcat lines
};

class lot_printer {
 public:
  virtual ~lot_printer() = default;
  virtual std::string begin() const = 0;
  // The entry's text apart from its warnings, made where it is judged.
  virtual entry_text entry(const entry_record& r, size_t index) const = 0;
  // Its warnings, as the lot completed them (identical calibration), made
  // by the process that writes the lot between entry()'s body and tail.
  virtual std::string lot_part(const entry_record& r) const = 0;
  virtual std::string end(const lot_summary& t) const = 0;
  // Whether an entry's text shows its metrics (a lot's text lines do not).
  virtual bool shows_metrics() const { return true; }
};

// The entry's whole text in `p`.
inline std::string whole_entry(const lot_printer& p, const entry_record& r, size_t index) {
  entry_text t = p.entry(r, index);
  return t.body + p.lot_part(r) + t.tail;
}

std::unique_ptr<lot_printer> text_printer(const lot_context& c);
std::unique_ptr<lot_printer> json_printer(const lot_context& c);
std::unique_ptr<lot_printer> jsonl_printer(const lot_context& c);
std::unique_ptr<lot_printer> csv_printer(const lot_context& c);

}  // namespace otptool
