#include "lot/workers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/deadline.h"
#include "host/pipe_io.h"

namespace otptool {

namespace {

// A message on the pipe: its length, then its bytes, in one write as a rule.
bool send(int fd, const std::string& m, std::string& frame) {
  const uint64_t size = m.size();
  frame.assign(reinterpret_cast<const char*>(&size), sizeof size);
  frame.append(m);
  return write_all(fd, frame);
}

// What a worker has sent and the parent not yet taken: messages are read
// in as large pieces as the pipe holds, not one read for each length and
// each body.
struct inbox {
  std::string bytes;
  size_t at = 0;  // where the next message begins

  // Reads until `n` bytes are there past `at`; false at an error or end.
  bool fill(int fd, size_t n) {
    if (bytes.size() - at >= n)
      return true;
    // What is taken goes; the part of a message that waits moves to the
    // front, so the buffer stays as large as a few messages.
    bytes.erase(0, at);
    at = 0;
    constexpr size_t kPiece = 1 << 16;
    while (bytes.size() < n) {
      const size_t had = bytes.size();
      bytes.resize(had + std::max(kPiece, n - had));
      const ssize_t got = ::read(fd, bytes.data() + had, bytes.size() - had);
      bytes.resize(had + static_cast<size_t>(std::max<ssize_t>(got, 0)));
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        return false;
    }
    return true;
  }
};

bool receive(int fd, inbox& box, std::string& m) {
  uint64_t size = 0;
  if (!box.fill(fd, sizeof size))
    return false;
  std::memcpy(&size, box.bytes.data() + box.at, sizeof size);
  if (!box.fill(fd, sizeof size + size))
    return false;
  m.assign(box.bytes, box.at + sizeof size, size);
  box.at += sizeof size + size;
  return true;
}

std::string ended(int wstatus) {
  if (WIFSIGNALED(wstatus)) {
    const int sig = WTERMSIG(wstatus);
    if (sig == SIGALRM)
      return out_of_time();
    const char* name = sigabbrev_np(sig);
    return "the worker judging it was killed by signal " + std::to_string(sig) +
           (name != nullptr ? std::string(" (SIG") + name + ")" : "");
  }
  return "the worker judging it exited with status " +
         std::to_string(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1);
}

constexpr int kPipeBytes = 1 << 20;

struct worker {
  pid_t pid = -1;
  int fd = -1;
  inbox received;
};

class pool {
 public:
  pool(size_t count, unsigned jobs, const batch_steps& steps)
      : count_(count), jobs_(jobs), steps_(steps), workers_(jobs) {}
  ~pool() { stop(); }

  void run() {
    for (unsigned w = 0; w < jobs_; ++w)
      start(w, w);
    std::string m;
    for (size_t i = 0; i < count_; ++i) {
      worker& w = workers_[i % jobs_];
      if (w.fd < 0 || !receive(w.fd, w.received, m)) {
        m = steps_.lost(i, reap(w));
        start(i % jobs_, i + jobs_);  // the rest of its entries
      }
      if (!steps_.deliver(i, m))
        return;
    }
  }

 private:
  void start(unsigned slot, size_t first) {
    if (first >= count_)
      return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      start_error_ = std::strerror(errno);
      return;  // its entries are reported lost, one by one
    }
    // Room for a few dozen messages, so that a worker rarely waits for the
    // parent to reach its turn; the kernel caps the size (no error if not).
    fcntl(fds[0], F_SETPIPE_SZ, kPipeBytes);
    steps_.before_fork();
    const pid_t pid = fork();
    if (pid < 0) {
      start_error_ = std::strerror(errno);
      close(fds[0]);
      close(fds[1]);
      return;
    }
    if (pid == 0) {
      close(fds[0]);
      for (const worker& other : workers_) {
        if (other.fd >= 0)
          close(other.fd);
      }
      std::string frame;
      for (size_t i = first; i < count_; i += jobs_) {
        if (!send(fds[1], steps_.judge(i), frame))
          _exit(1);  // the parent has stopped reading
      }
      _exit(0);
    }
    close(fds[1]);
    workers_[slot] = {pid, fds[0], {}};
  }

  // Closes a worker that sent no message and says how it ended.
  std::string reap(worker& w) {
    if (w.pid < 0)
      return "no worker process could be started: " + start_error_;
    close(w.fd);
    int wstatus = 0;
    while (waitpid(w.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    w = {};
    return ended(wstatus);
  }

  void stop() {
    for (worker& w : workers_) {
      if (w.pid < 0)
        continue;
      close(w.fd);
      kill(w.pid, SIGKILL);  // done with or stopped early: nothing it still sends is read
      while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      w = {};
    }
  }

 private:
  size_t count_;
  unsigned jobs_;
  const batch_steps& steps_;
  std::vector<worker> workers_;
  std::string start_error_;
};

}  // namespace

unsigned workers_for(size_t count, unsigned jobs) {
  return static_cast<unsigned>(
      std::max<size_t>(1, std::min<size_t>(jobs, count / kImagesPerWorker)));
}

void run_batch(size_t count, unsigned jobs, const batch_steps& steps) {
  // Even one worker is a process of its own: a plug-in that crashes costs
  // the entry it was judging, never the entries already judged.
  pool p(count, workers_for(count, jobs), steps);
  p.run();
}

}  // namespace otptool
