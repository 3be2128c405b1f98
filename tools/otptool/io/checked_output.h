// Output whose every write and close is checked: a report that did not
// reach its file (disk full, closed pipe end, closed descriptor) is an
// error, never a silent success.
#pragma once

#include <string>
#include <string_view>

#include "io/result.h"

namespace otptool {

class checked_output {
 public:
  // Standard output. When descriptor 1 is not open, /dev/null takes its
  // place, so no file opened later lands there, and the output has failed.
  static checked_output standard_output();
  // Creates or truncates `path`; "-" is standard output.
  static checked_output file(const std::string& path);
  // Creates `path`, which must not exist (nor be a link): an output that
  // replaces no file, whatever appears there meanwhile. Its failures name
  // it as `shown` where given (the file it is written for).
  static checked_output new_file(const std::string& path, const std::string& shown = "");

  checked_output(checked_output&& other) noexcept;
  checked_output& operator=(checked_output&&) = delete;
  ~checked_output();

  void write(std::string_view bytes);
  // Writes what is buffered and closes; fails naming the output ("cannot
  // write standard output: No space left on device"), or with no words
  // where its reader has gone (a closed pipe: the tool ignores SIGPIPE).
  result<void> finish();
  // Writes what is buffered (before the process forks, say).
  void flush();

  bool failed() const { return error_ != 0; }
  int error_number() const { return error_; }  // errno of the first failure, or 0
  // The first failure so far, as finish() would tell it.
  result<void> outcome() const;

 private:
  checked_output(int fd, std::string name, int error)
      : fd_(fd), name_(std::move(name)), error_(error) {}

  int fd_;
  std::string name_;
  int error_;  // errno of the first failure, or 0
  std::string buffer_;
  bool finished_ = false;
};

// Writes `bytes` to `path` ("-": standard output), every write checked.
result<void> write_whole(const std::string& path, std::string_view bytes);

}  // namespace otptool
