// What the plug-in says and writes while it runs in this process: its log
// lines (through our liblog's hooks, or read back from standard error with
// another liblog), the markers found in them, its property writes, and the
// verdict's properties it leaves. One capture is alive for one run, and
// every run starts from no properties at all, so that nothing a build wrote
// judging one image is there when it judges the next.
#pragma once

#include <memory>

#include "host/plugin_session.h"

namespace otptool {

class marker_scan;

class run_capture {
 public:
  // Starts taking what the plug-in says and writes into `out`, the markers
  // into `scan`.
  run_capture(session_result& out, marker_scan& scan, const capture_settings& how);
  ~run_capture();
  run_capture(const run_capture&) = delete;
  run_capture& operator=(const run_capture&) = delete;

  // What was said so far (the plug-in's opening) is no part of the image's
  // report.
  void forget_so_far();
  // Lets go of the hooks and completes `out`: the lines read back from
  // standard error, the markers seen.
  void finish();
  // The verdict's properties as the run left them, into `out`.
  void read_verdict();

 private:
  struct hooks;
  session_result& out_;
  marker_scan& scan_;
  capture_settings how_;
  std::unique_ptr<hooks> hooks_;
  bool finished_ = false;
};

// Where the plug-in's log lines are read from in this process.
log_source this_process_log_source();

}  // namespace otptool
