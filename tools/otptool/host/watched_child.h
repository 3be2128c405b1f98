// Code that must not take the tool down, run in a child process and
// watched from outside it: a crash ends the child alone, and a step that
// does not answer within its time is ended by the watcher, whatever the
// code did to its own signals and timers. The tool runs a build's proof at
// start this way, before anything of the build runs in its own process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace otptool {

// What one step tells the watcher: go on to the next, or stop there (the
// reason in `why`, `code` the caller's own meaning of it).
struct step_answer {
  int code = 0;  // 0: go on
  std::string why;
};

struct watched_outcome {
  size_t answered = 0;             // steps that answered, the stopping one among them
  step_answer last;                // the last answer (code 0 when every step went on)
  std::vector<std::string> texts;  // each answer's text, in order
  // Non-empty when a step did not answer: "killed by signal 6 (SIGABRT)",
  // "exited with status 1", or, with `out_of_time`, the time it was given
  // ran out and the watcher ended it.
  std::string ended;
  bool out_of_time = false;
};

// The steps run in order in one child process (what one step leaves, the
// next sees), each given `seconds` to answer: from the start for the first,
// from the answer before it for the others. Started, they run while the
// caller goes on; finish() waits for their answers.
class watched_steps {
 public:
  static watched_steps start(const std::vector<std::function<step_answer()>>& steps,
                             unsigned seconds);
  watched_steps(watched_steps&& other) noexcept;
  watched_steps& operator=(watched_steps&&) = delete;
  ~watched_steps();  // a child not yet finished with is ended

  watched_outcome finish();

 private:
  watched_steps() = default;
  pid_t pid_ = -1;
  int fd_ = -1;
  size_t steps_ = 0;
  unsigned seconds_ = 0;
  std::chrono::steady_clock::time_point started_;
  watched_outcome failed_;  // the child could not be started
};

watched_outcome run_watched(const std::vector<std::function<step_answer()>>& steps,
                            unsigned seconds);

}  // namespace otptool
