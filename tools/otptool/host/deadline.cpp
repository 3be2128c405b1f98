#include "host/deadline.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace otptool {

namespace {

// What the handler writes: set before the alarm, read only by the handler.
char g_line[1024];
size_t g_length = 0;

void expire(int) {
  (void)!write(2, g_line, g_length);
  _exit(2);
}

}  // namespace

std::string out_of_time() {
  return "the plug-in did not return from judging it within " + std::to_string(kJudgeSeconds) +
         " s";
}

judging_deadline::judging_deadline()
    : before_(alarm(kJudgeSeconds)), start_(std::chrono::steady_clock::now()) {}

judging_deadline::judging_deadline(const std::string& line) {
  g_length = std::min(line.size(), sizeof g_line);
  std::memcpy(g_line, line.data(), g_length);
  struct sigaction expiring {};
  expiring.sa_handler = expire;
  sigemptyset(&expiring.sa_mask);
  handled_ = sigaction(SIGALRM, &expiring, &old_) == 0;
  start_ = std::chrono::steady_clock::now();
  before_ = alarm(kJudgeSeconds);
}

judging_deadline::~judging_deadline() {
  alarm(0);
  if (handled_)
    sigaction(SIGALRM, &old_, nullptr);
  if (before_ != 0) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
            .count();
    alarm(static_cast<unsigned>(std::max<long long>(1, before_ - spent)));
  }
}

void rolling_deadline::begin() {
  const auto now = std::chrono::steady_clock::now();
  if (armed_ && now - set_at_ < std::chrono::seconds(1))
    return;
  alarm(kJudgeSeconds + 1);
  armed_ = true;
  set_at_ = now;
}

rolling_deadline& worker_deadline() {
  static rolling_deadline deadline;
  return deadline;
}

void rolling_deadline::idle() {
  if (armed_)
    alarm(0);
  armed_ = false;
}

}  // namespace otptool
