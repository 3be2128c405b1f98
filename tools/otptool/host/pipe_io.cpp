/*
 * Each loop here repeats its system call until every byte has passed, retrying on EINTR and
 * failing on an error or a zero-byte transfer.
 */
#include "host/pipe_io.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "host/wire.h"

namespace otptool {

bool write_all(int fd, std::string_view first, std::string_view second) {
  iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                    {const_cast<char*>(second.data()), second.size()}};
  iovec* p = parts;
  int left = 2;  // the parts not yet written whole, from p
  auto skip_written = [&](size_t n) {
    // With parts of 4 and 10 bytes, n = 6 passes the first and leaves the second 2 bytes in, 8 to
    // go.
    while (left > 0 && n >= p->iov_len) {
      n -= p->iov_len;
      ++p;
      --left;
    }
    if (left > 0) {
      p->iov_base = static_cast<char*>(p->iov_base) + n;
      p->iov_len -= n;
    }
  };
  // Drops empty parts first, so a writev result of 0 in the loop means no progress, not nothing to
  // send.
  skip_written(0);
  while (left > 0) {
    const ssize_t w = ::writev(fd, p, left);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    skip_written(static_cast<size_t>(w));
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  return write_all(fd, bytes, {});
}

bool read_all(int fd, char* p, size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool read_framed(int fd, std::string& m, size_t limit) {
  char head[4];
  if (!read_all(fd, head, sizeof head))
    return false;
  wire::in h(std::string_view(head, sizeof head));
  const uint32_t n = h.u32();
  // Checked before the resize, so a corrupt length cannot demand gigabytes; m is still untouched
  // here.
  if (n > limit)
    return false;
  m.resize(n);
  return read_all(fd, m.data(), n);
}

}  // namespace otptool
