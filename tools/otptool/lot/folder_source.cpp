#include "lot/folder_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "io/names.h"
#include "lot/inputs.h"

namespace otptool {

namespace {

constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                             IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

long long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// An empty name yields the directory with its closing slash: "/in" gives "/in/", the prefix
// wanted() strips.
std::string joined(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Whether a process holds the file open for writing: the kernel grants a
// read lease only where none does. Where it grants none at all (a file of
// another owner, a file system without leases), a file changed within the
// last two seconds counts as open.
bool open_for_writing(const std::string& path, const struct stat& st) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return false;
  const int leased = fcntl(fd, F_SETLEASE, F_RDLCK);
  // Saved here because the calls below may change errno.
  const int e = errno;
  if (leased == 0)
    fcntl(fd, F_SETLEASE, F_UNLCK);
  close(fd);
  if (leased == 0)
    return false;
  if (e == EAGAIN || e == EBUSY)
    return true;
  // Wall clock, as st_mtime is: a file changed at second 100 counts as open at 101 and as closed
  // from 102 on.
  return std::time(nullptr) - st.st_mtime < 2;
}

folder_source* g_stopping = nullptr;
volatile sig_atomic_t g_stop_asked = 0;

void on_signal(int) {
  g_stop_asked = 1;
  if (g_stopping != nullptr)
    g_stopping->stop();
}

}  // namespace

folder_source::folder_source(folder_options o) : o_(std::move(o)) {
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0 || pipe2(wake_ + 0, O_NONBLOCK | O_CLOEXEC) != 0) {
    problem_ = std::string("cannot watch it: ") + std::strerror(errno);
    return;
  }
  // One descriptor for the pool to wait on: inotify's events, or stop().
  const int stop_read = wake_[0];
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  epoll_ctl(ep, EPOLL_CTL_ADD, inotify_, &ev);
  epoll_ctl(ep, EPOLL_CTL_ADD, stop_read, &ev);
  // The pipe's read end moves here and the epoll set takes its slot in wake_, so arrivals()
  // returns the set and the destructor still closes all four descriptors.
  stop_pipe_ = stop_read;
  wake_[0] = ep;
  struct stat st;
  if (stat(o_.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    problem_ = stat(o_.dir.c_str(), &st) != 0 ? std::strerror(errno) : "not a directory";
    return;
  }
  watch(o_.dir, true);
}

folder_source::~folder_source() {
  // The signal handlers stay installed, so the pointer must not outlive the object; on_signal()
  // does nothing when it is null.
  if (g_stopping == this)
    g_stopping = nullptr;
  for (int fd : {inotify_, wake_[0], wake_[1], stop_pipe_}) {
    if (fd >= 0)
      close(fd);
  }
}

void folder_source::stop() {
  // Set before the write, so that whoever the byte wakes finds the flag already true.
  stopping_ = true;
  if (wake_[1] >= 0) {
    const char c = 0;
    [[maybe_unused]] const ssize_t n = write(wake_[1], &c, 1);
  }
}

bool folder_source::wanted(const std::string& path) const {
  const std::string name = last_part(path);
  if (name.empty() || name[0] == '.' || (o_.skip && o_.skip(path)))
    return false;
  // With the folder "/in", the path "/in/a/x.bin" is matched as the name "x.bin" and as "a/x.bin"
  // below the folder.
  const std::string root = joined(o_.dir, "");
  const std::string below =
      path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : name;
  return glob_takes(o_.globs, name, below);
}

void folder_source::watch(const std::string& dir, bool at_start) {
  const int wd = inotify_add_watch(inotify_, dir.c_str(), kEvents);
  if (wd >= 0)
    watched_[wd] = dir;
  // Files closed between the watch and the scan come twice: their version
  // is the same, so they are given once.
  DIR* d = opendir(dir.c_str());
  if (d == nullptr)
    return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..")
      names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string path = joined(dir, n);
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
      continue;
    if (S_ISDIR(st.st_mode)) {
      if (o_.recursive && n[0] != '.')
        watch(path, at_start);
      continue;
    }
    if (!S_ISREG(st.st_mode) || !wanted(path))
      continue;
    if (at_start && (o_.since_start || (o_.judged_before && o_.judged_before(path)))) {
      given_[path] = {st.st_dev, st.st_ino, st.st_size,
                      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
      continue;
    }
    offer_unless_written(path, st);
  }
}

void folder_source::offer_unless_written(const std::string& path, const struct stat& st) {
  if (open_for_writing(path, st))
    busy_.insert(path);  // given when it is closed
  else
    offer(path, false);
}

void folder_source::offer(const std::string& path, bool) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !wanted(path))
    return;
  const version v{st.st_dev, st.st_ino, st.st_size,
                  static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  // Leaves an existing entry as it is, so the old version can be compared below.
  const auto [at, added] = given_.try_emplace(path, v);
  if (!added) {
    if (at->second == v)
      return;  // closed again, unchanged
    at->second = v;
  }
  busy_.erase(path);
  ready_.push_back(path);
}

void folder_source::read_events() {
  alignas(inotify_event) char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(inotify_, buf, sizeof buf);
    if (n <= 0)
      break;
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + e->len;
      if (e->mask & IN_Q_OVERFLOW) {
        // Events were lost: what is there now is looked at again.
        const std::map<int, std::string> dirs = watched_;
        for (const auto& [wd, dir] : dirs)
          watch(dir, false);
        continue;
      }
      const auto w = watched_.find(e->wd);
      if (w == watched_.end())
        continue;
      if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        const bool root = w->second == o_.dir;
        inotify_rm_watch(inotify_, e->wd);
        watched_.erase(w);
        if (root && !folder_gone_) {
          folder_gone_ = true;
          gone_since_ = now_ms();
          if (o_.say)
            o_.say(quoted_name(o_.dir) + ": removed; waiting for it to be created again");
        }
        continue;
      }
      if (e->len == 0)
        continue;
      const std::string path = joined(w->second, e->name);
      if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
        given_.erase(path);
        busy_.erase(path);
      } else if ((e->mask & IN_CREATE) && (e->mask & IN_ISDIR)) {
        if (o_.recursive && e->name[0] != '.')
          watch(path, false);
      } else if (e->mask & IN_CREATE) {
        // A name made for a file written elsewhere (link(2), or a symbolic
        // link to it) comes with no close: taken as one found at the start
        // is. A file made here is taken when its writer closes it.
        struct stat own, st;
        if (lstat(path.c_str(), &own) != 0 || stat(path.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode) || (!S_ISLNK(own.st_mode) && own.st_nlink < 2))
          continue;
        offer_unless_written(path, st);
      } else if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
        if (e->mask & IN_ISDIR) {
          if (o_.recursive)
            watch(path, false);
        } else {
          offer(path, false);
        }
      }
    }
  }
  char drain[64];
  while (read(stop_pipe_, drain, sizeof drain) > 0) {
  }
}

void folder_source::look_for_folder() {
  if (now_ms() - gone_since_ < 250)
    return;
  // Restarts the wait at each look: gone at 1000 ms, a call at 1200 returns at once, one at 1260
  // looks, and the next look is at 1510 or later.
  gone_since_ = now_ms();
  struct stat st;
  if (stat(o_.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return;
  folder_gone_ = false;
  if (o_.say)
    o_.say(quoted_name(o_.dir) + ": created again; watching it");
  // Not a start scan, so since_start and judged_before do not hold back what is found.
  watch(o_.dir, false);
}

std::optional<lot_entry> folder_source::next() {
  if (stopping_ || !problem_.empty())
    return std::nullopt;
  read_events();
  if (folder_gone_)
    look_for_folder();
  // Files found open for writing at the start whose writer closed them
  // unseen (no lease to be had): taken once they have stood still.
  if (!busy_.empty() && now_ms() - last_busy_check_ >= 250) {
    last_busy_check_ = now_ms();
    // A copy, because offer() erases from busy_ during the loop.
    const std::set<std::string> busy = busy_;
    for (const std::string& path : busy) {
      struct stat st;
      if (stat(path.c_str(), &st) != 0)
        busy_.erase(path);
      else if (!open_for_writing(path, st))
        offer(path, false);
    }
  }
  if (ready_.empty())
    return std::nullopt;
  lot_entry e{std::move(ready_.front()), ""};
  ready_.pop_front();
  return e;
}

void catch_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sa.sa_flags = SA_RESTART;  // a worker reading its tasks reads on
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A closed terminal or ssh session stops the watch as SIGTERM does.
  sigaction(SIGHUP, &sa, nullptr);
}

void stop_on_signals(folder_source& source) {
  catch_stop_signals();
  g_stopping = &source;
  if (g_stop_asked)
    source.stop();  // asked before the folder was watched
}

}  // namespace otptool
