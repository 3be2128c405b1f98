// otptool-arm-host: the ARM end of otptool's judging of a 32-bit ARM
// plug-in. Built by the arm preset, run by otptool under qemu-arm; loads the
// plug-in with this layer's plugin_session, exactly as otptool does on the
// computer, and answers over its standard input and output
// (host/session_wire.h): the session's options first, then one image per
// request until its input ends.
//
// usage: otptool-arm-host PLUGIN.so   (not for people: otptool starts it)
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host/plugin_session.h"
#include "host/session_wire.h"
#include "host/wire.h"

namespace {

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

bool write_all(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_message(std::string& m) {
  char head[4];
  if (!read_all(0, head, sizeof head))
    return false;
  otptool::wire::in h(std::string_view(head, sizeof head));
  const uint32_t n = h.u32();
  if (n > (64u << 20))
    return false;
  m.resize(n);
  return read_all(0, m.data(), n);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace otptool;
  if (argc != 2 || isatty(0)) {
    std::fprintf(stderr, "usage: otptool-arm-host PLUGIN.so (started by otptool, not by hand)\n");
    return 2;
  }
  std::string m;
  if (!read_message(m))
    return 2;
  const result<session_options> options = decode_options(m);
  if (!options)
    return write_all(1, encode_hello(failure{options.error()})) ? 2 : 2;
  result<plugin_session> session = plugin_session::open(argv[1], *options);
  if (!session) {
    // Its message names the plug-in; otptool adds the name itself.
    std::string why = session.error();
    if (const size_t at = why.find("': "); at != std::string::npos)
      why.erase(0, at + 3);
    else if (const size_t plain = why.find(".so: "); plain != std::string::npos)
      why.erase(0, plain + 5);
    write_all(1, encode_hello(failure{why}));
    return 2;
  }
  if (!write_all(1, encode_hello(session->loading())))
    return 2;
  while (read_message(m)) {
    const std::span<const uint8_t> image(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    if (!write_all(1, encode_run(session->run(image))))
      return 2;
  }
  return 0;
}
