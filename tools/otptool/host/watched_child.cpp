/*
 * Runs a list of steps in a forked child and collects their answers over a pipe, with the time
 * limit kept by the parent. start() forks and returns; the child confines itself and writes one
 * answer a step until a code is nonzero or a write fails. finish() reads the answers in the same
 * order, then kills and reaps the child. The object owns the child and the pipe's read end, and a
 * pid_ of -1 means it has neither. A child that could not be started is reported by finish().
 */
#include "host/watched_child.h"

#include "host/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/ended.h"
#include "host/pipe_io.h"

namespace otptool {

namespace {

// An answer on the pipe: its code, the length of its text, the text.
std::string encode(const step_answer& a) {
  // Both ends are the same program after a fork, so the integers go in the machine's own byte
  // order; a text of 3 bytes makes an answer of 4 + 4 + 3 = 11.
  const int32_t code = a.code;
  const uint32_t size = static_cast<uint32_t>(a.why.size());
  std::string m(reinterpret_cast<const char*>(&code), sizeof code);
  m.append(reinterpret_cast<const char*>(&size), sizeof size);
  m.append(a.why);
  return m;
}

// Waits until `fd` can be read or `deadline` has passed; false then.
bool readable_by(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Worked out anew each round, so that a signal interrupting poll() does not lengthen the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
      return false;
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    // A pipe closed by the child's death counts as readable too; the read then fails, and finish()
    // reports a death, not a timeout.
    if (n > 0)
      return true;
    if (n < 0 && errno != EINTR)
      return true;  // the read that follows tells
  }
}

std::string how_it_ended(int wstatus) {
  if (WIFSIGNALED(wstatus)) {
    return "killed by " + signal_text(WTERMSIG(wstatus));
  }
  return "exited with status " + std::to_string(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1);
}

}  // namespace

watched_steps watched_steps::start(const std::vector<std::function<step_answer()>>& steps,
                                   unsigned seconds) {
  watched_steps w;
  w.steps_ = steps.size();
  w.seconds_ = seconds;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    w.failed_.ended = std::string("could not be started: ") + std::strerror(errno);
    return w;
  }
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t watcher = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    w.failed_.ended = std::string("could not be started: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return w;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with its watcher
    // The watcher may have ended before prctl() took effect, and then no signal would come; a
    // changed parent shows it.
    if (getppid() != watcher)
      _exit(1);
    close(fds[0]);
    confine({fds[1]}, sandbox_limits{});
    for (const auto& step : steps) {
      const step_answer a = step();
      if (!write_all(fds[1], encode(a)) || a.code != 0)
        _exit(0);
    }
    _exit(0);
  }
  // With the parent's copy of the write end gone, the child's death brings the end of the pipe.
  close(fds[1]);
  w.pid_ = pid;
  w.fd_ = fds[0];
  w.started_ = std::chrono::steady_clock::now();
  return w;
}

// The source is left with pid_ -1, so its destructor does not kill or reap the child that now
// belongs here.
watched_steps::watched_steps(watched_steps&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      steps_(other.steps_),
      seconds_(other.seconds_),
      started_(other.started_),
      failed_(std::move(other.failed_)) {}

watched_steps::~watched_steps() {
  if (pid_ < 0)
    return;
  close(fd_);
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

watched_outcome watched_steps::finish() {
  if (pid_ < 0)
    return std::move(failed_);
  watched_outcome out;
  bool died = false;
  auto deadline = started_ + std::chrono::seconds(seconds_);
  for (size_t i = 0; i < steps_; ++i) {
    if (!readable_by(fd_, deadline)) {
      kill(pid_, SIGKILL);
      out.out_of_time = true;
      out.ended = "did not answer within ";
      out.ended.append(std::to_string(seconds_)).append(" s");
      break;
    }
    int32_t code = 0;
    uint32_t size = 0;
    if (!read_all(fd_, reinterpret_cast<char*>(&code), sizeof code) ||
        !read_all(fd_, reinterpret_cast<char*>(&size), sizeof size)) {
      died = true;  // how it ended, below
      break;
    }
    std::string why(size, '\0');
    if (size > 0 && !read_all(fd_, why.data(), size)) {
      died = true;
      break;
    }
    ++out.answered;
    out.texts.push_back(why);
    out.last = {code, std::move(why)};
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
    if (code != 0)
      break;
  }
  close(fd_);
  // A child that has already ended keeps its own status until waitpid(), so this kill does not
  // hide how it died.
  kill(pid_, SIGKILL);  // done with it, or it stopped answering
  int wstatus = 0;
  while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  fd_ = -1;
  if (died)
    out.ended = how_it_ended(wstatus);
  return out;
}

watched_outcome run_watched(const std::vector<std::function<step_answer()>>& steps,
                            unsigned seconds) {
  return watched_steps::start(steps, seconds).finish();
}

}  // namespace otptool
