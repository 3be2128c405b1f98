// What the user names on the command line, turned into a lot of entries:
// files as given, directories as their image files (sorted, and with -r
// their subdirectories'), "-" as standard input. Nothing here blocks on an
// entry: the kind of every file is tested before it is read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace otptool {

inline constexpr size_t kMaxImageBytes = 1 << 20;  // no OTP memory of this module is near that
inline constexpr char kStandardInputName[] = "(standard input)";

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

// Reads a regular file of at most `limit` bytes into `bytes`; returns "" or
// what went wrong ("is a directory", "a FIFO, not a regular file", "3000000
// bytes is too large for an OTP image (at most 1 MiB)"). `what` names the
// kind of file in the size message. "-" reads standard input.
std::string read_input(const std::string& path, size_t limit, const char* what,
                       std::vector<uint8_t>& bytes);

}  // namespace otptool
