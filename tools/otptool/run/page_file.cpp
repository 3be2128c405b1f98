/*
 * Writes a page so that its readers see the old one or the new one, whole. open picks one of three
 * ways: the caller's standard output, a special file written directly, or a temporary beside the
 * target. commit settles the page, and a page_file destroyed before that removes its temporary.
 */
#include "run/page_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/input_file.h"
#include "io/names.h"

namespace otptool {

result<page_file> page_file::open(const std::string& path, checked_output& standard_output) {
  if (path == "-")
    return page_file(path, path, "", std::nullopt, &standard_output);
  const std::string target = resolved_path(path);
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    checked_output out = checked_output::file(path);
    if (out.failed())
      return failure{out.outcome().error()};
    return page_file(quoted_name(path), path, "", std::move(out), nullptr);
  }
  const std::string name = last_part(target);
  const std::string dir = target.substr(0, target.size() - name.size());
  // A dot-file, which a watched folder leaves alone, of a name no other
  // writer picks.
  for (unsigned n = 0;; ++n) {
    // For /srv/lot.html in process 42 the first try is /srv/.lot.html.42.0.writing; being in the
    // target's own directory, it can be renamed without crossing file systems.
    const std::string temporary =
        dir + "." + name + "." + std::to_string(getpid()) + "." + std::to_string(n) + ".writing";
    checked_output out = checked_output::new_file(temporary, path);
    if (!out.failed())
      return page_file(quoted_name(path), target, temporary, std::move(out), nullptr);
    // Only a name already taken is worth another number; n goes from 0 to 100, then the error is
    // returned.
    if (out.error_number() != EEXIST || n == 100)
      return failure{"cannot write " + path + ": " + std::strerror(out.error_number())};
  }
}

page_file::page_file(page_file&& other) noexcept
    : shown_(std::move(other.shown_)),
      path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      own_(std::move(other.own_)),
      shared_(other.shared_),
      settled_(other.settled_) {
  // Otherwise the moved-from object's destructor could unlink the temporary that the new one now
  // owns.
  other.settled_ = true;
}

page_file::~page_file() {
  if (settled_)
    return;
  if (own_)
    (void)own_->finish();
  if (!temporary_.empty())
    unlink(temporary_.c_str());
}

result<void> page_file::commit() {
  // Set before anything can fail, as commit cleans up after itself and the destructor has nothing
  // left to do.
  settled_ = true;
  if (!own_) {
    shared_->flush();
    return shared_->outcome();
  }
  result<void> written = own_->finish();
  if (temporary_.empty())
    return written;
  // Renamed only once finish reports success, so a short write never replaces the page in place.
  if (written && std::rename(temporary_.c_str(), path_.c_str()) != 0)
    written = failure{"cannot write " + shown_ + ": " + std::strerror(errno)};
  if (!written)
    unlink(temporary_.c_str());
  return written;
}

}  // namespace otptool
