// A plug-in that never returns from judging an image must not stall the
// tool. While a deadline lives, its process ends once kJudgeSeconds have
// passed: a worker (and the ARM host) by SIGALRM, which the process waiting
// for it reports as the plug-in's time running out, so that it costs the
// image alone; the tool's own process, where no one would report it, with
// the one line it was given (exit 2). Judging an image takes microseconds
// here and milliseconds under qemu-arm.
#pragma once

#include <chrono>
#include <csignal>
#include <string>

namespace otptool {

inline constexpr unsigned kJudgeSeconds = 10;

// "did not return from judging it within 10 s": why an image is not judged.
std::string out_of_time();

class judging_deadline {
 public:
  // In a worker: SIGALRM ends the process, as it does by default.
  judging_deadline();
  // In the tool's own process: `line` (ending in a newline) is written to
  // standard error, then the process exits with status 2.
  explicit judging_deadline(const std::string& line);
  ~judging_deadline();
  judging_deadline(const judging_deadline&) = delete;
  judging_deadline& operator=(const judging_deadline&) = delete;

 private:
  // An alarm set before (a caller's own time limit) is set again after,
  // less the time spent here.
  unsigned before_ = 0;
  std::chrono::steady_clock::time_point start_;
  bool handled_ = false;
  struct sigaction old_ {};
};

// A worker's deadline over the images it judges one after another, without
// a pair of system calls an image: its alarm is set again only once a
// second has passed since it was last set, for kJudgeSeconds and that
// second, so that an image that never returns ends the process (SIGALRM,
// reported as with judging_deadline) between 10 and 11 s after it began.
void worker_judges();  // before each image's run
// Before the worker waits (for its next task, or on a pipe it reads an
// image from): its deadline is cleared.
void worker_waits();

}  // namespace otptool
