// Whole reads and writes on a pipe, through interruptions and partial
// transfers: what the lot's workers and the ARM host's two ends share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace otptool {

// False at an error (the reader gone).
bool write_all(int fd, std::string_view bytes);
// `first`, then `second`, in as few system calls as the pipe takes.
bool write_all(int fd, std::string_view first, std::string_view second);
// False at an error or an end before `n` bytes.
bool read_all(int fd, char* p, size_t n);
// One message as host/wire.h frames it (a 4-byte little-endian length, then
// the bytes); false at an error, an end, or a length above `limit`.
bool read_framed(int fd, std::string& m, size_t limit = size_t{64} << 20);

}  // namespace otptool
