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
#include <unordered_map>
#include <utility>

#include "io/input_file.h"
#include "io/names.h"

namespace otptool {

namespace {

std::string join(const std::string& dir, const char* name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

using file_id = std::pair<dev_t, ino_t>;

struct file_id_hash {
  size_t operator()(const file_id& id) const {
    return std::hash<uint64_t>{}(static_cast<uint64_t>(id.second) * 0x9e3779b97f4a7c15u ^
                                 static_cast<uint64_t>(id.first));
  }
};

// What fstatat told of one name in a directory: all the walk needs of it
// (a 100,000-name directory holds 2.4 MB of these while it is walked).
struct lookup {
  int error = 0;  // errno, or 0
  mode_t mode = 0;
  file_id id;
};

// Looks up every name in the open directory `at`, in threads when there are
// many: one lookup is a system call of a microsecond, most of a large
// directory's walk, and the lookups do not depend on one another. The walk
// then decides in order, as it would from lookups made one by one.
std::vector<lookup> look_up(int at, const std::vector<std::string>& names) {
  std::vector<lookup> found(names.size());
  const auto range = [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      struct stat st;
      if (fstatat(at, names[i].c_str(), &st, 0) != 0)
        found[i].error = errno;
      else
        found[i] = {0, st.st_mode, {st.st_dev, st.st_ino}};
    }
  };
  constexpr size_t kNamesPerThread = 1024;
  const size_t threads = std::min<size_t>(
      {names.size() / kNamesPerThread, 8, std::max(1u, std::thread::hardware_concurrency())});
  if (threads < 2) {
    range(0, names.size());
    return found;
  }
  std::vector<std::thread> pool;
  const size_t share = (names.size() + threads - 1) / threads;
  for (size_t t = 1; t < threads; ++t) {
    const size_t first = std::min(names.size(), t * share);
    const size_t last = std::min(names.size(), (t + 1) * share);
    try {
      pool.emplace_back(range, first, last);
    } catch (const std::system_error&) {
      range(first, last);  // no thread to be had (a process limit): here, then
    }
  }
  range(0, share);
  for (std::thread& t : pool)
    t.join();
  return found;
}

class walker {
 public:
  walker(bool recursive, const std::vector<std::string>& globs, const note_sink& note,
         const many_names& many, std::vector<lot_entry>& out)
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
    const auto [at, inserted] = files_.try_emplace(id, out_.size());
    if (!inserted) {
      note_(path, "skipped: the same file as " + quoted_name(out_[at->second].path));
      found_before_ = true;
    }
    return inserted;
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
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name);
    }
    const int read_error = errno;
    if (read_error != 0)
      out_.push_back({path, std::string("reading the directory: ") + std::strerror(read_error)});
    met(names.size());
    std::sort(names.begin(), names.end());
    ancestors_.push_back(id);
    // Each entry looked up in the directory already open, not from the root
    // of its path again.
    const int at = dirfd(d);
    const std::vector<lookup> found = look_up(at, names);
    out_.reserve(out_.size() + names.size());
    files_.reserve(files_.size() + names.size());
    for (size_t k = 0; k < names.size(); ++k) {
      const std::string& name = names[k];
      std::string p = join(path, name.c_str());
      const lookup& target = found[k];
      if (const int e = found[k].error; e != 0) {
        struct stat link;
        const bool dangling = e == ENOENT &&
                              fstatat(at, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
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
    closedir(d);
    ancestors_.pop_back();
  }

  bool recursive_;
  const std::vector<std::string>& globs_;
  std::string root_;  // the directory named on the command line being walked
  const note_sink& note_;
  const many_names& many_;
  bool told_many_ = false;
  std::vector<lot_entry>& out_;
  struct known_output {
    output_file file;
    bool ours;  // holds what the run writes there
  };
  std::map<file_id, known_output> outputs_;
  // Every image file, by the entry of its first name.
  std::unordered_map<file_id, size_t, file_id_hash> files_;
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

result<std::vector<lot_entry>> gather_entries(const std::vector<std::string>& paths, bool recursive,
                                              const std::vector<output_file>& outputs,
                                              const std::vector<std::string>& globs,
                                              const note_sink& note, const many_names& many) {
  std::vector<lot_entry> entries;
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
