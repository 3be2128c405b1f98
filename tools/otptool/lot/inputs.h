// What the user names on the command line, turned into a lot of entries:
// files as given, directories as their image files (sorted, and with -r
// their subdirectories'), "-" as standard input.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/input_file.h"

namespace otptool {

inline constexpr size_t kMaxImageBytes = 1 << 20;  // no OTP memory of this module is near that

struct lot_entry {
  std::string path;     // as opened; "-" for standard input
  std::string problem;  // non-empty: a bad entry, reported in its place
  std::string name() const { return path == "-" ? kStandardInputName : path; }
};

// Receives what the walk leaves out, one entry at a time ("skipped: ...").
using note_sink = std::function<void(const std::string& path, const std::string& note)>;

// The entries of the lot, in order. A directory that yields no image file
// is itself a bad entry ("no image files").
std::vector<lot_entry> gather_entries(const std::vector<std::string>& paths, bool recursive,
                                      const note_sink& note);

}  // namespace otptool
