// Every page a run writes (the lot's, the watch's as it keeps it current, a
// recorded run's, a trend's): written whole to a temporary file beside its
// place and renamed into it, so that a reader never sees half of one, and a
// run that fails or is refused leaves the page that was there as it was and
// makes no file. "-" is standard output, and a file that is no regular
// file (a FIFO, a device) is written as it is, both as the page comes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/checked_output.h"
#include "io/result.h"

namespace otptool {

class page_file {
 public:
  // The page `path` (a link: the file it names) to be written; the
  // temporary beside it made now. "-" writes into `standard_output`, which
  // stays the caller's.
  static result<page_file> open(const std::string& path, checked_output& standard_output);
  page_file(page_file&& other) noexcept;
  page_file& operator=(page_file&&) = delete;
  // The temporary removed unless the page was put in place.
  ~page_file();

  void write(std::string_view text) { (own_ ? *own_ : *shared_).write(text); }
  // Puts the page in place; on a failure the temporary is removed and the
  // page that was there stays.
  result<void> commit();

 private:
  page_file(std::string shown, std::string path, std::string temporary,
            std::optional<checked_output> own, checked_output* shared)
      : shown_(std::move(shown)),
        path_(std::move(path)),
        temporary_(std::move(temporary)),
        own_(std::move(own)),
        shared_(shared) {}
  std::string shown_, path_;  // the name as given, quoted; the file it names
  std::string temporary_;     // "": written in place
  std::optional<checked_output> own_;
  checked_output* shared_;  // standard output, the caller's
  bool settled_ = false;
};

}  // namespace otptool
