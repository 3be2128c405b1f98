// Reading what the user names: image files, descriptions, limits files.
// Nothing here blocks on a file: its kind is tested before it is read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/result.h"

namespace otptool {

inline constexpr char kStandardInputName[] = "(standard input)";

// "a directory", "a FIFO", "a socket", ...
const char* kind_of(mode_t mode);
// Why a file of this kind is not read as `what`: "is a directory, not an
// OTP image", "a FIFO, not a regular file".
std::string not_regular(mode_t mode, const char* what);

// Whether writing `output` would replace the regular file `input` is read
// from ("-": the file standard input is redirected from; an output "-" is
// standard output, opened before the tool starts): by device and inode,
// links and "./" alike.
bool same_file(const std::string& input, const std::string& output);

// The file `path` names, whether or not it exists yet: its links and "."
// and ".." resolved, so that two names of one file (or of one file to be
// made) compare equal. A name whose directory cannot be resolved is given
// as it is.
std::string resolved_path(const std::string& path);

// The directory the tool started in, held open, so that a name relative to
// it is found there whatever directory the process is in now (a build
// under judgement may change it); opened at the first call, which the tool
// makes in its own process before any fork.
int start_directory();

// Where "-" is read from: descriptor 0 unless a judging process moved the
// tool's standard input elsewhere (host/sandbox.h) and said so here.
void set_standard_input(int fd);

// The bytes of a regular file of at most `limit` bytes, or what went wrong
// ("is a directory", "a FIFO, not a regular file", "3000000 bytes is too
// large for an OTP image (at most 1 MiB)"). `what` names the kind of file
// in the size message. "-" reads standard input. A relative name is
// opened under start_directory().
// `before_waiting`, where given, is called once before a read that may
// wait (standard input, a FIFO, a file that reports no size), never for a
// regular file read to its size.
result<std::vector<uint8_t>> read_input(const std::string& path, size_t limit, const char* what,
                                        void (*before_waiting)() = nullptr);

}  // namespace otptool
