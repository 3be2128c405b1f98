#include "io/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace otptool {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode))
    return "a directory";
  if (S_ISFIFO(mode))
    return "a FIFO";
  if (S_ISSOCK(mode))
    return "a socket";
  if (S_ISCHR(mode))
    return "a character device";
  if (S_ISBLK(mode))
    return "a block device";
  return "not a regular file";
}

std::string not_regular(mode_t mode, const char* what) {
  if (S_ISDIR(mode))
    return std::string("is a directory, not ") + what;
  return std::string(kind_of(mode)) + ", not a regular file";
}

bool same_file(const std::string& input, const std::string& output) {
  struct stat si, so;
  const int found = input == "-" ? fstat(0, &si) : stat(input.c_str(), &si);
  return found == 0 && S_ISREG(si.st_mode) && output != "-" && stat(output.c_str(), &so) == 0 &&
         si.st_dev == so.st_dev && si.st_ino == so.st_ino;
}

std::string resolved_path(const std::string& path) {
  std::string p = path;
  // A link may name a file to be made (or another link): followed, as the
  // kernel would follow it on opening, as many times as it would.
  for (int hops = 0; hops < 40; ++hops) {
    if (char* whole = realpath(p.c_str(), nullptr)) {
      std::string resolved = whole;
      std::free(whole);
      return resolved;
    }
    const size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : p.substr(0, slash);
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t n = readlink(p.c_str(), target.data(), target.size());
      if (n <= 0)
        return p;
      target.resize(static_cast<size_t>(n));
      p = target.front() == '/' ? target : dir + "/" + target;
      continue;
    }
    if (name.empty() || name == "." || name == "..")
      return p;
    char* base = realpath(dir.c_str(), nullptr);
    if (base == nullptr)
      return p;
    std::string resolved = base;
    std::free(base);
    return (resolved == "/" ? "" : resolved) + "/" + name;
  }
  return p;
}

namespace {
int g_standard_input = 0;
}  // namespace

void set_standard_input(int fd) {
  g_standard_input = fd;
}

int start_directory() {
  static const int fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

namespace {

constexpr int kPipeSeconds = 10;

}  // namespace

result<std::vector<uint8_t>> read_input(const std::string& path, size_t limit, const char* what,
                                        void (*before_waiting)()) {
  std::vector<uint8_t> bytes;
  const bool standard_input = path == "-";
  // Non-blocking, so that opening a FIFO with no writer returns at once;
  // fstat then tells what was opened before a single byte is read.
  const int start = start_directory();
  const int at = path.empty() || path[0] == '/' || start < 0 ? AT_FDCWD : start;
  const int fd = standard_input ? g_standard_input
                                : openat(at, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return failure{std::strerror(errno)};
  struct stat st;
  std::string problem;
  if (fstat(fd, &st) != 0) {
    problem = std::strerror(errno);
  } else if (!standard_input && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    problem = not_regular(st.st_mode, what);
  } else if (!standard_input && static_cast<uint64_t>(st.st_size) > limit) {
    problem = std::to_string(st.st_size) + " bytes is too large for " + what + " (at most " +
              std::to_string(limit >> 20) + " MiB)";
  }
  if (problem.empty()) {
    // A regular file is read to its size (one read, as a rule); standard
    // input, which may be a pipe, and a file that reports no size but may
    // have content (procfs, sysfs, debugfs nodes), to its end or one byte
    // past the limit.
    const bool sized = S_ISREG(st.st_mode) && !standard_input && st.st_size > 0;
    const size_t want = sized ? static_cast<size_t>(st.st_size) : limit + 1;
    bytes.resize(want);
    size_t done = 0;
    // A pipe given by name (a FIFO, or a shell's <(...)) is read as a
    // stream too, without blocking: a writer that sends nothing for
    // kPipeSeconds, or that never comes, ends the read.
    const bool named_pipe = !standard_input && S_ISFIFO(st.st_mode);
    if ((named_pipe || !sized) && before_waiting != nullptr)
      before_waiting();
    while (done < want) {
      if (named_pipe) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, kPipeSeconds * 1000);
        if (ready == 0) {
          problem = done == 0 ? "a FIFO no writer sent anything to within " +
                                    std::to_string(kPipeSeconds) + " s"
                              : "a FIFO whose writer stopped for " + std::to_string(kPipeSeconds) +
                                    " s before its end";
          break;
        }
      }
      const ssize_t n = read(fd, bytes.data() + done, want - done);
      if (n < 0 && (errno == EINTR || (named_pipe && errno == EAGAIN)))
        continue;
      if (n < 0) {
        problem = std::strerror(errno);
        break;
      }
      if (n == 0)
        break;
      done += static_cast<size_t>(n);
    }
    if (problem.empty() && sized && done < want)
      problem = "file shrank while being read";
    bytes.resize(done);
    if (problem.empty() && done > limit)
      problem = "more than " + std::to_string(limit) + " bytes is too large for " + what +
                " (at most " + std::to_string(limit >> 20) + " MiB)";
  }
  if (!standard_input)
    close(fd);
  if (!problem.empty())
    return failure{problem};
  return bytes;
}

}  // namespace otptool
