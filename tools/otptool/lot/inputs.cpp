#include "lot/inputs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "io/input_file.h"

namespace otptool {

namespace {

std::string join(const std::string& dir, const char* name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

class walker {
 public:
  walker(bool recursive, const note_sink& note, std::vector<lot_entry>& out)
      : recursive_(recursive), note_(note), out_(out) {}

  void argument(const std::string& path) {
    if (path == "-") {
      out_.push_back({path, ""});
      return;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      out_.push_back({path, std::strerror(errno)});
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      // Read (and refused if it is no regular file) in its turn.
      out_.push_back({path, ""});
      return;
    }
    const size_t before = out_.size();
    directory(path, st);
    if (out_.size() == before)
      out_.push_back({path, "no image files"});
  }

 private:
  void directory(const std::string& path, const struct stat& st) {
    if (!visited_.insert({st.st_dev, st.st_ino}).second) {
      note_(path, "skipped: already visited (a link loop)");
      return;
    }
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
    closedir(d);
    if (read_error != 0)
      out_.push_back({path, std::string("reading the directory: ") + std::strerror(read_error)});
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string p = join(path, name.c_str());
      struct stat target;
      if (stat(p.c_str(), &target) != 0) {
        const int e = errno;
        struct stat link;
        const bool dangling = e == ENOENT && lstat(p.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        note_(p, dangling ? "skipped: a dangling symbolic link"
                          : std::string("skipped: ") + std::strerror(e));
      } else if (S_ISREG(target.st_mode)) {
        out_.push_back({p, ""});
      } else if (S_ISDIR(target.st_mode)) {
        if (recursive_) {
          directory(p, target);
        } else {
          note_(p, "skipped: a directory (-r descends into directories)");
        }
      } else {
        note_(p, std::string("skipped: ") + kind_of(target.st_mode));
      }
    }
  }

  bool recursive_;
  const note_sink& note_;
  std::vector<lot_entry>& out_;
  std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

std::vector<lot_entry> gather_entries(const std::vector<std::string>& paths, bool recursive,
                                      const note_sink& note) {
  std::vector<lot_entry> entries;
  walker w(recursive, note, entries);
  for (const std::string& path : paths)
    w.argument(path);
  return entries;
}

}  // namespace otptool
