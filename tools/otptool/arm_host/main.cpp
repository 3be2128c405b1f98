// otptool-arm-host: the ARM end of otptool's judging of a 32-bit ARM
// plug-in. Built by the arm preset, run by otptool under qemu-arm; loads the
// plug-in with this layer's plugin_session, exactly as otptool does on the
// computer, and answers over its standard input and output
// (host/session_wire.h): the session's options first, then one image per
// request until its input ends.
//
// usage: otptool-arm-host PLUGIN.so   (not for people: otptool starts it)
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "host/deadline.h"
#include "host/pipe_io.h"
#include "host/plugin_session.h"
#include "host/sandbox.h"
#include "host/session_wire.h"
#include "host/wire.h"

int main(int argc, char** argv) {
  using namespace otptool;
  // Ends with the process that started it, whatever a plug-in does here:
  // a worker ended for its deadline leaves no host spinning behind it.
  const pid_t starter = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != starter)
    return 2;
  if (argc != 2 || isatty(0)) {
    std::fprintf(stderr, "usage: otptool-arm-host PLUGIN.so (started by otptool, not by hand)\n");
    return 2;
  }
  keep_freed_memory();
  std::string m;
  if (!read_framed(0, m))
    return 2;
  const result<session_options> options = decode_options(m);
  if (!options) {
    write_all(1, encode_hello(failure{options.error()}));
    return 2;
  }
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
  while (read_framed(0, m)) {
    const std::span<const uint8_t> image(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    const result<session_result> run = [&] {
      const judging_deadline deadline;  // otptool reports SIGALRM as the image's time run out
      return session->run(image);
    }();
    if (!write_run(1, run))
      return 2;
  }
  return 0;
}
