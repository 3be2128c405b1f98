/*
 * Sends one state string as a single datagram to a Unix socket named in the environment, and
 * counts it as sent only if its full length went.
 */
#include "io/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace otptool {

bool tell_service_manager(const char* state) {
  const char* where = std::getenv("NOTIFY_SOCKET");
  if (where == nullptr || where[0] == '\0' || (where[0] != '/' && where[0] != '@'))
    return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t length = std::strlen(where);
  if (length >= sizeof addr.sun_path)
    return false;
  std::memcpy(addr.sun_path, where, length);
  if (where[0] == '@')
    addr.sun_path[0] = '\0';  // an abstract name
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  // The size leaves out a closing NUL, since in an abstract name each byte counts: "@abc" has
  // length 4, a zero byte and then "abc".
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const ssize_t sent = sendto(fd, state, std::strlen(state), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&addr), size);
  close(fd);
  return sent == static_cast<ssize_t>(std::strlen(state));
}

}  // namespace otptool
