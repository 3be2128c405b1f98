#include "lot/inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "io/flat_index.h"
#include "io/input_file.h"
#include "io/names.h"

namespace otptool {

namespace {

std::string join(const std::string& dir, const char* name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

using file_id = std::pair<dev_t, ino_t>;

// What fstatat told of one name in a directory: all the walk needs of it.
struct lookup {
  int error = 0;  // errno, or 0
  mode_t mode = 0;
  file_id id;
};

// A directory's names, sorted, end to end in one buffer (a directory of
// 100,000 names holds about 15 bytes a name of them while it is walked).
class directory_names {
 public:
  void add(const char* name) {
    starts_.push_back(static_cast<uint32_t>(text_.size()));
    text_.append(name).push_back('\0');
  }
  void sort() {
    std::sort(starts_.begin(), starts_.end(),
              [this](uint32_t a, uint32_t b) { return std::strcmp(at(a), at(b)) < 0; });
  }
  size_t size() const { return starts_.size(); }
  const char* operator[](size_t k) const { return at(starts_[k]); }
  size_t bytes() const { return text_.size(); }
  // Whether the names would outgrow the 32-bit places they are held at.
  bool full() const { return text_.size() > UINT32_MAX - 4096; }

 private:
  const char* at(uint32_t start) const { return text_.data() + start; }
  std::string text_;
  std::vector<uint32_t> starts_;
};

// Looks up the names [first, last) in the open directory `at`, in threads
// when there are many: one lookup is a system call of a microsecond, most
// of a large directory's walk, and the lookups do not depend on one
// another. The walk then decides in order, as it would from lookups made
// one by one.
std::vector<lookup> look_up(int at, const directory_names& names, size_t first, size_t last) {
  std::vector<lookup> found(last - first);
  const auto range = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      struct stat st;
      if (fstatat(at, names[first + i], &st, 0) != 0)
        found[i].error = errno;
      else
        found[i] = {0, st.st_mode, {st.st_dev, st.st_ino}};
    }
  };
  constexpr size_t kNamesPerThread = 1024;
  const size_t threads = std::min<size_t>(
      {found.size() / kNamesPerThread, 8, std::max(1u, std::thread::hardware_concurrency())});
  if (threads < 2) {
    range(0, found.size());
    return found;
  }
  std::vector<std::thread> pool;
  const size_t share = (found.size() + threads - 1) / threads;
  for (size_t t = 1; t < threads; ++t) {
    const size_t from = std::min(found.size(), t * share);
    const size_t to = std::min(found.size(), (t + 1) * share);
    try {
      pool.emplace_back(range, from, to);
    } catch (const std::system_error&) {
      range(from, to);  // no thread to be had (a process limit): here, then
    }
  }
  range(0, share);
  for (std::thread& t : pool)
    t.join();
  return found;
}

// A regular file's identity as the walk keys it: its inode and the place
// of its device among the devices met (there are few), in 12 bytes.
struct file_key {
  uint32_t ino_low = 0, ino_high = 0;
  uint32_t device = 0;
  bool operator==(const file_key&) const = default;
};
struct file_key_hash {
  uint64_t operator()(const file_key& k) const {
    return spread_bits((uint64_t{k.ino_high} << 32 | k.ino_low) ^ uint64_t{k.device} << 56);
  }
};

class walker {
 public:
  walker(bool recursive, const std::vector<std::string>& globs, const note_sink& note,
         const many_names& many, entry_list& out)
      : recursive_(recursive), globs_(globs), note_(note), many_(many), out_(out) {}

  // An existing file the run writes: never judged. Met in a directory, it
  // is skipped when it holds what the run would write there (the tool's
  // CSV, page or plot of an earlier run); any other file there is an input.
  void output(const output_file& o) {
    struct stat st;
    if (o.path != "-" && stat(o.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      outputs_[{st.st_dev, st.st_ino}] = {o, written_by_us(o)};
  }

  const std::optional<failure>& refused() const { return refused_; }

  result<void> argument(const std::string& path) {
    if (path == "-") {
      if (standard_input_)
        return failure{"- (standard input) is given twice; it can be read once"};
      standard_input_ = true;
      // Standard input redirected from a file an output would replace
      // (`check - --csv x.bin < x.bin`): refused before it is truncated.
      struct stat st;
      if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
        if (const auto o = outputs_.find({st.st_dev, st.st_ino}); o != outputs_.end())
          return overwrite_refusal(kStandardInputName, o->second.file);
      }
      out_.push_back({path, ""});
      return {};
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      out_.push_back({path, std::strerror(errno)});
      return {};
    }
    if (const auto o = outputs_.find({st.st_dev, st.st_ino}); o != outputs_.end())
      return overwrite_refusal(path, o->second.file);
    if (!S_ISDIR(st.st_mode)) {
      // Read (and refused if it is no regular file) in its turn.
      if (S_ISREG(st.st_mode) && !first_time(path, {st.st_dev, st.st_ino}))
        return {};
      out_.push_back({path, ""});
      met(0);
      return {};
    }
    if (const auto seen = walked_.find({st.st_dev, st.st_ino}); seen != walked_.end()) {
      note_(path, "skipped: already in the lot, as " + quoted_name(seen->second));
      return {};
    }
    const size_t before = out_.size();
    found_before_ = false;
    root_ = path;
    directory(path, {st.st_dev, st.st_ino});
    if (out_.size() == before && !found_before_)
      out_.push_back({path, "no image files"});
    return {};
  }

 private:
  // Whether an existing output file begins as the run would write it.
  static bool written_by_us(const output_file& o) {
    // The database's write-ahead log and shared memory beside it are SQLite's.
    if (o.option == std::string("--db") && o.path.size() > 4 &&
        (o.path.ends_with("-wal") || o.path.ends_with("-shm")))
      return true;
    const char* opening = o.option == std::string("--csv")    ? "file,"
                          : o.option == std::string("--plot") ? "<svg"
                          : o.option == std::string("--db")   ? "SQLite format 3"
                                                              : "<!DOCTYPE html>";
    const size_t n = std::strlen(opening);
    std::string head(n, '\0');
    const int fd = open(o.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const bool read_whole = fd >= 0 && read(fd, head.data(), n) == static_cast<ssize_t>(n);
    if (fd >= 0)
      close(fd);
    return read_whole && head == opening;
  }

  // The walk has met the entries so far and `more` names.
  void met(size_t more) {
    if (!told_many_ && many_.reached && out_.size() + more >= many_.at) {
      told_many_ = true;
      many_.reached();
    }
  }

  // Whether --glob takes a file found in a directory.
  bool wanted(const std::string& name, const std::string& path) const {
    return globs_.empty() ||
           glob_takes(globs_, name, path.substr(std::min(path.size(), join(root_, "").size())));
  }

  // Whether a regular file is met for the first time (it is then the lot's
  // next entry); if not, says so.
  bool first_time(const std::string& path, const file_id& id) {
    const auto device = std::find(devices_.begin(), devices_.end(), id.first);
    const uint64_t ino = id.second;
    const file_key key{static_cast<uint32_t>(ino), static_cast<uint32_t>(ino >> 32),
                       static_cast<uint32_t>(device - devices_.begin())};
    if (device == devices_.end())
      devices_.push_back(id.first);
    // A lot past the index's reach (four billion files) is refused with the
    // first file beyond it.
    if (out_.size() > decltype(files_)::kMostIndex) {
      refused_ =
          failure{quoted_name(path) + ": the lot holds more files than can be judged in one run"};
      return false;
    }
    const std::optional<uint32_t> at = files_.first_or_add(key, static_cast<uint32_t>(out_.size()));
    if (at) {
      note_(path, "skipped: the same file as " + quoted_name(std::string(out_.path(*at))));
      found_before_ = true;
    }
    return !at;
  }

  // One name of the directory `path` (open as `at`), as its lookup found it.
  void take(const std::string& path, int at, const char* name, const lookup& target) {
    std::string p = join(path, name);
    if (const int e = target.error; e != 0) {
      struct stat link;
      const bool dangling = e == ENOENT && fstatat(at, name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISLNK(link.st_mode);
      note_(p, dangling ? "skipped: a dangling symbolic link"
                        : std::string("skipped: ") + std::strerror(e));
    } else if (S_ISREG(target.mode)) {
      const auto o = outputs_.find(target.id);
      if (!wanted(name, p)) {
        note_(p, "skipped: left out by --glob");
      } else if (o != outputs_.end() && o->second.ours) {
        note_(p, "skipped: the output of " + o->second.file.option);
      } else if (o != outputs_.end()) {
        refused_ = overwrite_refusal(p, o->second.file);
      } else if (first_time(p, target.id)) {
        out_.push_back({std::move(p), ""});
      }
    } else if (S_ISDIR(target.mode)) {
      if (recursive_) {
        directory(p, target.id);
      } else {
        note_(p, "skipped: a directory (-r descends into directories)");
      }
    } else {
      note_(p, std::string("skipped: ") + kind_of(target.mode));
    }
  }

  void directory(const std::string& path, const file_id& id) {
    if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) {
      note_(path, "skipped: a link back to a directory that holds it (a loop)");
      return;
    }
    if (const auto seen = walked_.find(id); seen != walked_.end()) {
      note_(path, "skipped: already in the lot, as " + quoted_name(seen->second));
      found_before_ = true;
      return;
    }
    walked_[id] = path;
    DIR* d = opendir(path.c_str());
    if (d == nullptr) {
      out_.push_back({path, std::strerror(errno)});
      return;
    }
    directory_names names;
    errno = 0;
    while (const dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 && !names.full())
        names.add(e->d_name);
    }
    const int read_error = errno;
    if (read_error != 0)
      out_.push_back({path, std::string("reading the directory: ") + std::strerror(read_error)});
    if (names.full())
      out_.push_back({path, "reading the directory: its names exceed 4 GiB"});
    met(names.size());
    names.sort();
    ancestors_.push_back(id);
    // Each entry looked up in the directory already open, not from the root
    // of its path again; a block of names at a time, so that what the
    // lookups tell is held for one block, not the directory.
    const int at = dirfd(d);
    out_.reserve(names.size(), names.bytes() + names.size() * (path.size() + 1));
    files_.reserve(files_.size() + names.size());
    constexpr size_t kBlock = 16384;
    for (size_t first = 0; first < names.size(); first += kBlock) {
      const size_t last = std::min(names.size(), first + kBlock);
      const std::vector<lookup> found = look_up(at, names, first, last);
      for (size_t k = first; k < last; ++k)
        take(path, at, names[k], found[k - first]);
    }
    closedir(d);
    ancestors_.pop_back();
  }

  bool recursive_;
  const std::vector<std::string>& globs_;
  std::string root_;  // the directory named on the command line being walked
  const note_sink& note_;
  const many_names& many_;
  bool told_many_ = false;
  entry_list& out_;
  struct known_output {
    output_file file;
    bool ours;  // holds what the run writes there
  };
  std::map<file_id, known_output> outputs_;
  // Every image file, by the entry of its first name.
  flat_index<file_key, file_key_hash> files_;
  std::vector<dev_t> devices_;             // the devices met, in order
  std::map<file_id, std::string> walked_;  // every directory walked, by its first name
  std::vector<file_id> ancestors_;         // the directories the walk is inside
  bool standard_input_ = false;
  std::optional<failure> refused_;  // an input in a directory that an output would overwrite
  bool found_before_ = false;       // the argument's files were all in the lot already
};

}  // namespace

bool glob_takes(const std::vector<std::string>& globs, const std::string& name,
                const std::string& below) {
  bool has_include = false, included = false;
  for (const std::string& g : globs) {
    const bool exclude = !g.empty() && g[0] == '!';
    const char* pattern = g.c_str() + (exclude ? 1 : 0);
    const bool match =
        fnmatch(pattern, name.c_str(), 0) == 0 || fnmatch(pattern, below.c_str(), 0) == 0;
    if (exclude && match)
      return false;
    if (!exclude) {
      has_include = true;
      included = included || match;
    }
  }
  return !has_include || included;
}

failure overwrite_refusal(const std::string& input, const output_file& o) {
  return failure{quoted_name(input) + " is an input and the output of " + o.option + " " +
                 quoted_name(o.path) + "; refusing to overwrite it"};
}

result<entry_list> gather_entries(const std::vector<std::string>& paths, bool recursive,
                                  const std::vector<output_file>& outputs,
                                  const std::vector<std::string>& globs, const note_sink& note,
                                  const many_names& many) {
  entry_list entries;
  walker w(recursive, globs, note, many, entries);
  for (const output_file& o : outputs)
    w.output(o);
  for (const std::string& path : paths) {
    if (const result<void> taken = w.argument(path); !taken)
      return failure{taken.error()};
  }
  if (const std::optional<failure> refused = w.refused())
    return *refused;
  return entries;
}

}  // namespace otptool
