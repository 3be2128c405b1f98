// A folder a station's reader writes dumps into, as a lot without an end:
// each regular file once it is complete (closed after writing, or renamed
// in), in the order they complete; a file rewritten later comes again (a
// re-test). It never gives a file still open for writing: one found at the
// start is taken only when no process holds it open for writing (a read
// lease, where the kernel grants one), or when it is closed. The kernel's
// events are read through inotify: when its queue overflows the folder is
// scanned again; when the folder is removed it is looked for again every
// quarter second and scanned when it is back. Names beginning with "." are
// taken for a writer's temporary files and left out, as are the files
// --glob leaves out.
#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "lot/entry_source.h"

namespace otptool {

struct folder_options {
  std::string dir;
  bool recursive = false;
  std::vector<std::string> globs;
  bool since_start = false;  // what is there at the start is left out
  // Whether a file found at the start was judged before (the database's
  // record of this station); none: judge everything found.
  std::function<bool(const std::string& path)> judged_before;
  // Whether a file is none of the lot's (the watch's own outputs).
  std::function<bool(const std::string& path)> skip;
  // Says a line about the folder ("removed; waiting for it to be created
  // again").
  std::function<void(const std::string& line)> say;
};

class folder_source final : public entry_source {
 public:
  explicit folder_source(folder_options o);
  ~folder_source() override;
  folder_source(const folder_source&) = delete;
  folder_source& operator=(const folder_source&) = delete;

  std::optional<lot_entry> next() override;
  bool may_reach(size_t) const override { return true; }
  int arrivals() const override { return wake_[0]; }
  bool ended() const override { return stopping_; }
  // Entries complete and not yet given.
  size_t waiting() const { return ready_.size(); }
  // From a signal handler too: no more entries; the lot ends when those
  // given are judged.
  void stop();
  // What is wrong with the folder at the start ("" when nothing).
  const std::string& problem() const { return problem_; }

 private:
  // A file's identity and content as the kernel tells it: a file closed
  // again unchanged is not judged again.
  using version = std::tuple<dev_t, ino_t, off_t, long long>;
  void watch(const std::string& dir, bool at_start);
  void read_events();
  void offer(const std::string& path, bool at_start);
  // A file found complete in name (at the start, or linked in): given now,
  // or, held open for writing, once its writer is done with it.
  void offer_unless_written(const std::string& path, const struct stat& st);
  bool wanted(const std::string& path) const;
  void look_for_folder();

  folder_options o_;
  int inotify_ = -1;
  // arrivals(): an epoll set of inotify's events and the pipe stop() writes.
  int wake_[2] = {-1, -1};
  int stop_pipe_ = -1;
  long long last_busy_check_ = 0;
  std::map<int, std::string> watched_;  // watch descriptor -> directory
  std::deque<std::string> ready_;
  std::map<std::string, version> given_;  // the version of each file given
  std::set<std::string> busy_;            // found open for writing at the start
  bool folder_gone_ = false;
  long long gone_since_ = 0;
  volatile bool stopping_ = false;
  std::string problem_;
};

// Ends a folder's lot on SIGINT, SIGTERM and SIGHUP: the dumps in flight are
// judged, the run closed, the totals written.
void stop_on_signals(folder_source& source);
// The same signals caught from the watch's start, before its folder is
// watched: one that comes meanwhile stops the folder as soon as it is.
void catch_stop_signals();

}  // namespace otptool
