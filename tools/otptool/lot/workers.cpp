#include "lot/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "host/deadline.h"
#include "host/ended.h"
#include "host/pipe_io.h"

namespace otptool {

namespace {

// A message on the channel: its length, then its bytes, in one write as a
// rule.
std::string framed(std::string_view m) {
  const uint64_t size = m.size();
  std::string frame(reinterpret_cast<const char*>(&size), sizeof size);
  frame.append(m);
  return frame;
}

// What the other end has sent and this one not yet taken: messages are read
// in as large pieces as the channel holds, not one read for each length and
// each body, into a buffer that is never cleared (zeroing 64 KB for each
// read cost the parent more than all else it does).
// No message of a worker comes near this: a length beyond it is no
// message (bytes a build wrote into the worker's pipe).
constexpr uint64_t kMostMessageBytes = uint64_t{256} << 20;

struct inbox {
  std::unique_ptr<char[]> data;
  bool garbled = false;  // a length no message has was read
  size_t capacity = 0;
  size_t at = 0;    // where the next message begins
  size_t size = 0;  // bytes read in

  size_t waiting() const { return size - at; }
  const char* next() const { return data.get() + at; }
  // A whole message is read in: taking it reads nothing more.
  bool holds_a_message() const {
    uint64_t length = 0;
    if (waiting() < sizeof length)
      return false;
    std::memcpy(&length, next(), sizeof length);
    return waiting() - sizeof length >= length;
  }
  // The message read in whole, left in place (holds_a_message()).
  std::string_view peek() const {
    uint64_t length = 0;
    std::memcpy(&length, next(), sizeof length);
    return {next() + sizeof length, length};
  }

  // Reads until `n` bytes are there past `at`; false at an error or end.
  bool fill(int fd, size_t n) {
    if (waiting() >= n)
      return true;
    // What is taken goes; the part of a message that waits moves to the
    // front, so the buffer stays as large as a few messages.
    constexpr size_t kPiece = 1 << 16;
    const size_t want = std::max(n, kPiece);
    if (at > 0) {
      std::memmove(data.get(), data.get() + at, waiting());
      size -= at;
      at = 0;
    }
    if (capacity < want) {
      std::unique_ptr<char[]> grown(new char[want]);
      if (size > 0)
        std::memcpy(grown.get(), data.get(), size);
      data = std::move(grown);
      capacity = want;
    }
    while (size < n) {
      const ssize_t got = ::read(fd, data.get() + size, capacity - size);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        return false;
      size += static_cast<size_t>(got);
    }
    return true;
  }
};

bool receive(int fd, inbox& box, std::string& m) {
  uint64_t length = 0;
  if (!box.fill(fd, sizeof length))
    return false;
  std::memcpy(&length, box.next(), sizeof length);
  if (length > kMostMessageBytes) {
    box.garbled = true;
    return false;
  }
  if (!box.fill(fd, sizeof length + length))
    return false;
  m.assign(box.next() + sizeof length, length);
  box.at += sizeof length + length;
  return true;
}

std::string ended(int wstatus) {
  if (WIFSIGNALED(wstatus)) {
    const int sig = WTERMSIG(wstatus);
    if (sig == SIGALRM)
      return out_of_time();
    return "the worker judging it was killed by " + signal_text(sig);
  }
  if (WIFEXITED(wstatus)) {
    if (const char* tried = forbidden_call(WEXITSTATUS(wstatus)))
      return tried;
  }
  return "the worker judging it exited with status " +
         std::to_string(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1);
}

constexpr int kPipeBytes = 1 << 20;

struct task {
  size_t index;
  std::string bytes;
  // Answered alone, at once: a task that was queued on a worker that ended
  // (which may have held the answers of some it had judged).
  bool alone = false;
};

// A task's index on the channel, its top bit saying it is answered alone.
constexpr uint64_t kAlone = uint64_t{1} << 63;

// A worker sends its answers a few at a time (each write wakes the parent),
// and at once whenever it would otherwise wait for its next task.
constexpr size_t kAnswersHeld = 16, kAnswerBytesHeld = 1 << 16;

using clock = std::chrono::steady_clock;

struct worker {
  pid_t pid = -1;
  int fd = -1;     // its messages, read here
  int tasks = -1;  // its tasks, written here
  inbox received;
  std::deque<task> queued;        // sent, in order; the front is the one it judges
  std::string outbox;             // tasks not yet taken by its pipe
  clock::time_point front_since;  // when it began the front task
};

// In a worker: each task as the parent sends it (its index, then its
// bytes), judged and answered, until the parent closes the channel.
[[noreturn]] void serve(int tasks, int fd, const pool_steps& steps) {
  inbox box;
  std::string m, answers;
  size_t held = 0;
  auto send = [&] {
    if (!answers.empty() && !write_all(fd, answers))
      _exit(1);  // the parent has stopped reading
    answers.clear();
    held = 0;
  };
  for (;;) {
    if (!box.holds_a_message()) {
      send();  // what is done goes before this waits for more
      if (steps.waiting)
        steps.waiting();
    }
    if (!receive(tasks, box, m))
      break;
    uint64_t index = 0;
    if (m.size() < sizeof index)
      _exit(1);
    std::memcpy(&index, m.data(), sizeof index);
    const bool alone = (index & kAlone) != 0;
    if (alone)
      send();
    if (steps.next_task) {
      const std::string_view next = box.holds_a_message() ? box.peek() : std::string_view();
      const std::string task =
          next.size() >= sizeof index ? std::string(next.substr(sizeof index)) : "";
      steps.next_task(next.size() >= sizeof index ? &task : nullptr);
    }
    answers += framed(steps.judge(index & ~kAlone, m.substr(sizeof index)));
    if (alone || ++held == kAnswersHeld || answers.size() >= kAnswerBytesHeld)
      send();
  }
  send();
  _exit(0);
}

class pool {
 public:
  pool(unsigned jobs, const pool_steps& steps) : steps_(steps), workers_(jobs) {}
  ~pool() { stop(); }

  void run() {
    // Tasks out ahead of the next to deliver: enough for every worker's
    // queue and a few slow tasks among them.
    const size_t window = workers_.size() * kQueuedPerWorker * 2;
    for (;;) {
      hand_out(window);
      if (!deliver_ready())
        return;
      if (!any_queued()) {
        if (pending_.empty() && done_)
          return;
        if (pending_.empty() && waits_for_arrivals())
          wait_for_messages();  // for arrivals alone
        continue;               // or a worker could not start: its task came back lost
      }
      wait_for_messages();
      if (!deliver_ready())
        return;
    }
  }

 private:
  std::optional<task> take_task(size_t window) {
    if (!pending_.empty()) {  // a dead worker's queue, before anything new
      task t = std::move(pending_.front());
      pending_.pop_front();
      return t;
    }
    if (done_ || next_index_ >= next_delivery_ + window)
      return std::nullopt;
    std::optional<std::string> bytes = steps_.next();
    if (!bytes) {
      done_ = !waits_for_arrivals() || steps_.ended();
      return std::nullopt;
    }
    return task{next_index_++, std::move(*bytes)};
  }

  // Gives each worker whose queue has run down to half its next tasks, in
  // one write: a worker is woken by its queue, the parent not by every
  // task.
  void hand_out(size_t window) {
    for (size_t slot = 0; slot < workers_.size(); ++slot) {
      const size_t depth = steps_.may_reach(next_index_ + workers_.size() * kQueuedPerWorker)
                               ? kQueuedPerWorker
                               : kQueuedAtTheEnd;
      if (workers_[slot].queued.size() > depth / 2)
        continue;
      std::string frames;
      if (workers_[slot].queued.empty())
        workers_[slot].front_since = clock::now();
      while (workers_[slot].queued.size() < depth) {
        std::optional<task> t = take_task(window);
        if (!t)
          break;
        if (workers_[slot].pid < 0 && !start(slot)) {
          ready_[t->index] = {t->bytes, steps_.lost(t->index, t->bytes, start_failure())};
          continue;
        }
        worker& w = workers_[slot];
        const uint64_t index = t->index | (t->alone ? kAlone : 0);
        std::string m(reinterpret_cast<const char*>(&index), sizeof index);
        m += t->bytes;
        frames += framed(m);
        w.queued.push_back(std::move(*t));
      }
      workers_[slot].outbox += frames;
      send_tasks(workers_[slot]);
    }
  }

  // Writes what the worker's pipe takes now, never waiting: a worker that
  // waits to send its messages while the parent waits to send it tasks
  // would stop both. A worker that died leaves its pipe unwritable (EPIPE:
  // the pool ignores SIGPIPE): its queue is settled when its end is read.
  static void send_tasks(worker& w) {
    size_t sent = 0;
    while (sent < w.outbox.size()) {
      const ssize_t n = ::write(w.tasks, w.outbox.data() + sent, w.outbox.size() - sent);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;  // full (EAGAIN): the rest when poll says it has room
      sent += static_cast<size_t>(n);
    }
    if (sent == w.outbox.size() || errno != EAGAIN)
      w.outbox.clear();
    else
      w.outbox.erase(0, sent);
  }

  bool waits_for_arrivals() const { return steps_.arrivals && steps_.arrivals() >= 0; }

  bool any_queued() const {
    return std::any_of(workers_.begin(), workers_.end(),
                       [](const worker& w) { return !w.queued.empty(); });
  }

  void wait_for_messages() {
    std::vector<pollfd> fds;
    std::vector<size_t> slots;
    clock::time_point first_due = clock::time_point::max();
    for (size_t slot = 0; slot < workers_.size(); ++slot) {
      if (!workers_[slot].queued.empty()) {
        fds.push_back({workers_[slot].fd, POLLIN, 0});
        slots.push_back(slot);
        first_due = std::min(first_due, due(workers_[slot]));
      }
      if (!workers_[slot].outbox.empty()) {
        fds.push_back({workers_[slot].tasks, POLLOUT, 0});
        slots.push_back(slot);
      }
    }
    int timeout = -1;
    if (steps_.seconds > 0 && first_due != clock::time_point::max()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(first_due - clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 1 << 30));
    }
    const bool arrivals = waits_for_arrivals() && !done_;
    if (arrivals) {
      fds.push_back({steps_.arrivals(), POLLIN, 0});
      slots.push_back(SIZE_MAX);
    }
    // A busy worker's end is looked for now and then, not only at its
    // pipe's close.
    if (first_due != clock::time_point::max())
      timeout = timeout < 0 ? kIdleMilliseconds : std::min(timeout, kIdleMilliseconds);
    if (steps_.idle) {
      timeout = timeout < 0 ? kIdleMilliseconds : std::min(timeout, kIdleMilliseconds);
      if (clock::now() - last_idle_ >= std::chrono::milliseconds(kIdleMilliseconds)) {
        steps_.idle();
        last_idle_ = clock::now();
      }
    }
    if (poll(fds.data(), fds.size(), timeout) < 0)
      return;  // interrupted: the loop polls again
    std::string m;
    for (size_t k = 0; k < fds.size(); ++k) {
      if (slots[k] == SIZE_MAX)
        continue;  // arrivals: taken by the next hand_out
      worker& w = workers_[slots[k]];
      if (fds[k].events == POLLOUT) {
        if (fds[k].revents != 0 && w.pid >= 0)
          send_tasks(w);
        continue;
      }
      if (fds[k].revents == 0) {
        // Ended, while something it started holds its pipe open: its end
        // is its own, told as such.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(w.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == w.pid) {
          lose(w, "");
          continue;
        }
        if (steps_.seconds > 0 && clock::now() >= due(w)) {
          kill(-w.pid, SIGKILL);
          kill(w.pid, SIGKILL);  // whatever it did to its own signals and timers
          lose(w, steps_.out_of_time);
        }
        continue;
      }
      // Every message already read in is taken, so poll never waits on
      // one that sits in the inbox.
      do {
        if (!receive(w.fd, w.received, m)) {
          lose(w, w.received.garbled ? "its worker's answer was garbled (bytes the build "
                                       "wrote into the worker's own pipe?)"
                                     : "");
          break;
        }
        ready_[w.queued.front().index] = {std::move(w.queued.front().bytes), std::move(m)};
        w.queued.pop_front();
        w.front_since = clock::now();
      } while (!w.queued.empty() && w.received.holds_a_message());
    }
  }

  clock::time_point last_idle_{};

  clock::time_point due(const worker& w) const {
    return w.front_since + std::chrono::seconds(steps_.seconds);
  }

  // A worker that ended without answering. It may have judged some of its
  // tasks and held their answers: each of its tasks goes to the next worker
  // free, answered alone, so that the one a worker ends on is known. That
  // one, the front of a worker answering it alone, is lost (`why`, or how
  // the worker ended); the ones queued behind it go on.
  void lose(worker& w, const std::string& given) {
    const std::string ended_as = reap(w);
    const std::string& why = given.empty() ? ended_as : given;
    if (!w.queued.front().alone) {
      while (!w.queued.empty()) {
        w.queued.back().alone = true;
        pending_.push_front(std::move(w.queued.back()));
        w.queued.pop_back();
      }
      return;
    }
    task on = std::move(w.queued.front());
    w.queued.pop_front();
    std::string message = steps_.lost(on.index, on.bytes, why);
    ready_[on.index] = {std::move(on.bytes), std::move(message)};
    while (!w.queued.empty()) {
      pending_.push_front(std::move(w.queued.back()));
      w.queued.pop_back();
    }
  }

  bool deliver_ready() {
    for (auto it = ready_.find(next_delivery_); it != ready_.end();
         it = ready_.find(next_delivery_)) {
      const auto [task, m] = std::move(it->second);
      ready_.erase(it);
      if (!steps_.deliver(next_delivery_++, task, m))
        return false;
    }
    return true;
  }

  bool start(size_t slot) {
    // Two pipes: the messages' one large, so that a worker rarely waits for
    // the parent to take what it sent (the kernel caps the size, no error
    // if not).
    int messages[2], tasks[2];
    if (pipe2(messages, O_CLOEXEC) != 0) {
      start_error_ = std::strerror(errno);
      return false;
    }
    if (pipe2(tasks, O_CLOEXEC) != 0) {
      start_error_ = std::strerror(errno);
      close(messages[0]);
      close(messages[1]);
      return false;
    }
    fcntl(messages[0], F_SETPIPE_SZ, kPipeBytes);
    steps_.before_fork();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
      start_error_ = std::strerror(errno);
      for (int fd : {messages[0], messages[1], tasks[0], tasks[1]})
        close(fd);
      return false;
    }
    if (pid > 0)
      setpgid(pid, pid);  // as the child does: whichever comes first
    if (pid == 0) {
      // A worker ends with the tool: none is left judging for no one.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent)
        _exit(1);
      close(messages[0]);
      close(tasks[1]);
      // In a process group of its own, so that what it starts is ended
      // with it; its own descriptors alone, the others' and the tool's
      // closed.
      setpgid(0, 0);
      confine({tasks[0], messages[1]}, steps_.sandbox);
      serve(tasks[0], messages[1], steps_);
    }
    close(messages[1]);
    close(tasks[0]);
    fcntl(tasks[1], F_SETFL, O_NONBLOCK);
    worker& w = workers_[slot];
    w.pid = pid;
    w.fd = messages[0];
    w.tasks = tasks[1];
    return true;
  }

  std::string start_failure() const {
    return "no worker process could be started: " + start_error_;
  }

  // Closes a worker that sent no message and says how it ended.
  std::string reap(worker& w) {
    close(w.fd);
    close(w.tasks);
    w.tasks = -1;
    w.outbox.clear();
    // What it started in its group ends with it (before it is waited for,
    // while its id is still its own).
    kill(-w.pid, SIGKILL);
    int wstatus = 0;
    while (waitpid(w.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    w.pid = -1;
    w.fd = -1;
    w.received.at = w.received.size = 0;
    w.received.garbled = false;
    return ended(wstatus);
  }

  // Every worker is killed, then each waited for: they end (their memory
  // given back) at once, not one after another.
  void stop() {
    for (worker& w : workers_) {
      if (w.pid < 0)
        continue;
      close(w.fd);
      close(w.tasks);
      // Done with or stopped early: nothing it still sends is read; what it
      // started in its group ends with it.
      kill(-w.pid, SIGKILL);
      kill(w.pid, SIGKILL);
    }
    for (worker& w : workers_) {
      if (w.pid < 0)
        continue;
      while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      w.pid = w.fd = w.tasks = -1;
    }
  }

  const pool_steps& steps_;
  std::vector<worker> workers_;
  std::deque<task> pending_;  // taken from the lot, to be handed out first
  // Tasks and their messages waiting for those before them.
  std::map<size_t, std::pair<std::string, std::string>> ready_;
  size_t next_index_ = 0;  // the next new task's index
  size_t next_delivery_ = 0;
  bool done_ = false;  // the lot has no more tasks
  std::string start_error_;
};

}  // namespace

unsigned workers_for(const std::function<bool(size_t n)>& may_reach, unsigned jobs) {
  unsigned n = 1;
  while (n < jobs && may_reach((n + 1) * kImagesPerWorker))
    ++n;
  return n;
}

void run_pool(unsigned jobs, const pool_steps& steps) {
  // A write to a worker that has died fails (EPIPE) while the pool runs.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &before);
  {
    // Even one worker is a process of its own: a plug-in that crashes costs
    // the task it was judging, never the tasks already judged.
    pool p(workers_for(steps.may_reach, jobs), steps);
    p.run();
  }
  sigaction(SIGPIPE, &before, nullptr);
}

void run_batch(size_t count, unsigned jobs, const batch_steps& steps) {
  size_t made = 0;
  pool_steps p;
  p.next = [&]() -> std::optional<std::string> {
    if (made == count)
      return std::nullopt;
    ++made;
    return std::string();
  };
  p.may_reach = [count](size_t n) { return count >= n; };
  p.judge = [&](size_t index, const std::string&) { return steps.judge(index); };
  p.lost = [&](size_t index, const std::string&, const std::string& why) {
    return steps.lost(index, why);
  };
  p.deliver = [&](size_t index, const std::string&, const std::string& message) {
    return steps.deliver(index, message);
  };
  p.before_fork = steps.before_fork;
  p.waiting = steps.waiting;
  p.seconds = steps.seconds;
  p.out_of_time = steps.out_of_time;
  p.sandbox = steps.sandbox;
  run_pool(jobs, p);
}

}  // namespace otptool
