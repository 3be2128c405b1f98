/*
 * Gathers bytes in memory and passes them to a descriptor once 64 KiB are there, keeping the errno
 * of the first failure. A failed open also yields an object, so callers can write without
 * checking: those writes are dropped and finish() reports the error. finish() flushes, then
 * closes, once. The destructor runs it too but discards the result, so a caller that needs the
 * outcome must call it first.
 */
#include "io/checked_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace otptool {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;

}  // namespace

checked_output checked_output::standard_output() {
  if (fcntl(1, F_GETFD) < 0) {
    // open() takes the lowest free descriptor: 1 itself where 0 is open, else 0, which is then
    // copied to 1 and closed.
    const int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0 && fd != 1) {
      dup2(fd, 1);
      close(fd);
    }
    return checked_output(1, "standard output", EBADF);
  }
  return checked_output(1, "standard output", 0);
}

checked_output checked_output::file(const std::string& path) {
  if (path == "-")
    return standard_output();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return checked_output(fd, path, fd < 0 ? errno : 0);
}

checked_output checked_output::new_file(const std::string& path, const std::string& shown) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return checked_output(fd, shown.empty() ? path : shown, fd < 0 ? errno : 0);
}

checked_output::checked_output(checked_output&& other) noexcept
    : fd_(other.fd_),
      name_(std::move(other.name_)),
      error_(other.error_),
      buffer_(std::move(other.buffer_)),
      finished_(other.finished_) {
  // The moved-from object keeps its fd_, so this flag alone stops its destructor from closing the
  // descriptor now owned here.
  other.finished_ = true;
}

checked_output::~checked_output() {
  (void)finish();
}

void checked_output::write(std::string_view bytes) {
  if (error_ != 0)
    return;
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferBytes)
    flush();
}

void checked_output::flush() {
  for (size_t done = 0; error_ == 0 && done < buffer_.size();) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands for it and the loop cannot spin.
      error_ = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
}

result<void> checked_output::outcome() const {
  if (error_ == 0)
    return {};
  // The reader has gone (`otptool check lot | head -1`): a failure, said
  // in no words, as ripgrep and git end quietly there.
  if (error_ == EPIPE)
    return failure{""};
  return failure{"cannot write " + name_ + ": " + std::strerror(error_)};
}

result<void> checked_output::finish() {
  if (finished_)
    return outcome();
  finished_ = true;
  flush();
  // Standard output is closed too: only its close reports some failures
  // (a file system that writes back late), as git and coreutils check.
  if (fd_ >= 0 && close(fd_) != 0 && error_ == 0)
    error_ = errno;
  fd_ = -1;
  return outcome();
}

result<void> write_whole(const std::string& path, std::string_view bytes) {
  checked_output out = checked_output::file(path);
  out.write(bytes);
  return out.finish();
}

}  // namespace otptool
