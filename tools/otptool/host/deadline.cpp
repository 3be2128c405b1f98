#include "host/deadline.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace otptool {

namespace {

// What the handler writes: set before the alarm, read only by the handler.
char g_line[1024];
size_t g_length = 0;

// A worker's alarm: whether it is set, and when it was.
bool g_armed = false;
std::chrono::steady_clock::time_point g_set_at{};

// Runs as a signal handler, so it keeps to write and _exit, on text prepared beforehand.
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
  // Disarmed first, so that a late alarm cannot reach the restored handler.
  alarm(0);
  if (handled_)
    sigaction(SIGALRM, &old_, nullptr);
  if (before_ != 0) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
            .count();
    // With 30 s left before and 4 spent, 26 are set; at least 1, since alarm(0) would cancel it.
    alarm(static_cast<unsigned>(std::max<long long>(1, before_ - spent)));
  }
}

void worker_judges() {
  const auto now = std::chrono::steady_clock::now();
  if (g_armed && now - g_set_at < std::chrono::seconds(1))
    return;
  alarm(kJudgeSeconds + 1);
  g_armed = true;
  g_set_at = now;
}

void worker_waits() {
  if (g_armed)
    alarm(0);
  g_armed = false;
}

}  // namespace otptool
