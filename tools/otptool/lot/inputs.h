// What the user names on the command line, turned into a lot of entries:
// files as given, directories as their image files (sorted, and with -r
// their subdirectories'), "-" as standard input.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "io/input_file.h"
#include "io/string_table.h"

namespace otptool {

inline constexpr size_t kMaxImageBytes = 1 << 20;  // no OTP memory of this module is near that

struct lot_entry {
  std::string path;     // as opened; "-" for standard input
  std::string problem;  // non-empty: a bad entry, reported in its place
  std::string name() const { return path == "-" ? kStandardInputName : path; }
};

// A lot's entries in order, held compactly: every path once, end to end in
// one buffer, and a bad entry's problem beside its index (about 30 bytes an
// entry of a folder's lot, where a vector of entries held 100).
class entry_list {
 public:
  entry_list() = default;
  entry_list(std::initializer_list<lot_entry> entries) {
    for (const lot_entry& e : entries)
      push_back(e);
  }
  void push_back(const lot_entry& e) {
    if (!e.problem.empty())
      problems_.add(paths_.size(), e.problem);
    paths_.push_back(e.path);
  }
  // Room for `more` entries whose paths take about `bytes` in all.
  void reserve(size_t more, size_t bytes) { paths_.reserve(more, bytes); }
  size_t size() const { return paths_.size(); }
  bool empty() const { return size() == 0; }
  std::string_view path(size_t i) const { return paths_[i]; }
  lot_entry operator[](size_t i) const {
    return {std::string(paths_[i]), std::string(problems_.at(i).value_or(""))};
  }
  std::string name(size_t i) const { return (*this)[i].name(); }

 private:
  string_table paths_;
  string_table problems_;  // by the index of the entry
};

// Receives what the walk leaves out, one entry at a time ("skipped: ...").
using note_sink = std::function<void(const std::string& path, const std::string& note)>;

// A file the lot's run writes (--csv, --plot, report -o), known by its
// path as given.
struct output_file {
  std::string option;  // "--csv"
  std::string path;
};

// Whether --glob's patterns take a file of a directory: `name` its name,
// `below` its path below the directory given. A pattern "!GLOB" leaves out
// what it matches; with any other pattern, only what one matches is taken.
bool glob_takes(const std::vector<std::string>& globs, const std::string& name,
                const std::string& below);

// Why an output that would overwrite `input` is refused: "x is an input and
// the output of --csv x; refusing to overwrite it".
failure overwrite_refusal(const std::string& input, const output_file& o);

// The entries of the lot, in order. A directory that yields no image file
// is itself a bad entry ("no image files"). A file reached twice (two
// arguments, "./", a symbolic or a hard link, a directory inside another)
// is one entry, noted once; only a directory inside itself is a loop. An
// existing output file is never an entry: named as an input it fails the
// lot before anything is written, met in a directory it is skipped with a
// note. "-" given twice fails too.
//
// `globs` pick the files a directory gives (--glob): a file is taken when it
// matches one pattern without "!" (or there is none) and no pattern with
// "!"; a pattern matches the file's name or its path below the directory
// named on the command line. Files named on the command line are always
// taken.
//
// `many`, where given, is called once, as soon as the walk has met `at`
// names (entries so far and the names of the directory it reads, before
// they are looked up): the lot is then likely long, and what a long lot
// wants may begin while the walk goes on.
struct many_names {
  size_t at = 0;
  std::function<void()> reached;
};
result<entry_list> gather_entries(const std::vector<std::string>& paths, bool recursive,
                                  const std::vector<output_file>& outputs,
                                  const std::vector<std::string>& globs, const note_sink& note,
                                  const many_names& many = {});

}  // namespace otptool
