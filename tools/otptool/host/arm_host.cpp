#include "host/arm_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/deadline.h"
#include "host/ended.h"
#include "host/pipe_io.h"
#include "host/session_wire.h"
#include "host/wire.h"

extern char** environ;

namespace otptool {

namespace {

constexpr char kSysroot[] = "/usr/arm-linux-gnueabihf";

bool executable(const std::string& p) {
  return !p.empty() && access(p.c_str(), X_OK) == 0;
}

std::string this_program_dir() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0)
    return ".";
  exe[n] = '\0';
  std::string dir = exe;
  return dir.substr(0, dir.rfind('/'));
}

// qemu-arm on the PATH.
std::string find_qemu() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos)
      end = dirs.size();
    const std::string candidate =
        (end > start ? dirs.substr(start, end - start) : std::string(".")) + "/qemu-arm";
    if (executable(candidate))
      return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace

std::string arm_host_program() {
  if (const char* set = std::getenv("OTPTOOL_ARM_HOST"); set != nullptr && *set != '\0')
    return executable(set) ? set : "";
  const std::string dir = this_program_dir();
  for (const std::string& p :
       {dir + "/../lib/otptool/arm/otptool-arm-host", dir + "/../../arm/bin/otptool-arm-host"}) {
    if (executable(p))
      return p;
  }
  return "";
}

result<std::unique_ptr<arm_host>> arm_host::start(const std::string& plugin,
                                                  const session_options& options) {
  const std::string qemu = find_qemu();
  if (qemu.empty())
    return failure{
        "it is a 32-bit ARM plug-in, judged under qemu-arm, which is not installed "
        "(Debian: apt install qemu-user)"};
  if (access((std::string(kSysroot) + "/lib/ld-linux-armhf.so.3").c_str(), F_OK) != 0)
    return failure{std::string("it is a 32-bit ARM plug-in, judged with the ARM C library in ") +
                   kSysroot + ", which is not installed (Debian: apt install libc6-armhf-cross)"};
  const std::string host = arm_host_program();
  if (host.empty())
    return failure{
        "it is a 32-bit ARM plug-in, judged by otptool-arm-host, which is not built "
        "(cmake --preset arm && cmake --build --preset arm) or installed"};

  int to[2], from[2];
  if (pipe2(to, O_CLOEXEC) != 0)
    return failure{std::string("cannot start the ARM host: ") + std::strerror(errno)};
  if (pipe2(from, O_CLOEXEC) != 0) {
    close(to[0]);
    close(to[1]);
    return failure{std::string("cannot start the ARM host: ") + std::strerror(errno)};
  }
  // The answers' pipe holds a whole answer (the record alone is 76 KB), so
  // that the host does not wait for this side to read before it goes on
  // (the kernel caps the size, no error if not).
  fcntl(from[0], F_SETPIPE_SZ, 1 << 20);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {qemu, "-L", kSysroot, host, plugin};
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, qemu.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(to[0]);
  close(from[1]);
  if (spawned != 0) {
    close(to[1]);
    close(from[0]);
    return failure{std::string("cannot start qemu-arm: ") + std::strerror(spawned)};
  }
  std::unique_ptr<arm_host> h(new arm_host());
  h->pid_ = pid;
  h->owner_ = getpid();
  h->to_ = to[1];
  h->from_ = from[0];
  std::string hello;
  if (!write_all(h->to_, encode_options(options)) || !read_framed(h->from_, hello))
    return failure{"the ARM host did not start: " + h->ended()};
  result<std::string> loading = decode_hello(hello);
  if (!loading)
    return failure{loading.error()};
  h->loading_ = *loading;
  return h;
}

std::string arm_host::ended() {
  sent_.clear();
  if (to_ >= 0)
    close(to_);
  if (from_ >= 0)
    close(from_);
  to_ = from_ = -1;
  if (pid_ < 0)
    return "it had stopped";
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFSIGNALED(status)) {
    crash_signal_ = WTERMSIG(status);
    return "the ARM host was killed by " + signal_text(crash_signal_);
  }
  // qemu passes the guest's fatal signal on as exit status 128 + signal.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code > 128 && code < 128 + 65) {
    crash_signal_ = code - 128;
    return "the ARM host was killed by " + signal_text(crash_signal_);
  }
  return "the ARM host exited with status " + std::to_string(code);
}

bool arm_host::send(std::span<const uint8_t> image) {
  wire::out request;
  request.raw(image.data(), image.size());
  if (!write_all(to_, std::move(request).framed()))
    return false;
  sent_.emplace_back(image.begin(), image.end());
  return true;
}

result<std::string> arm_host::answer() {
  // The host's own deadline ends it when the plug-in does not return; a
  // plug-in that defeats it (blocks its alarm) is ended from here.
  pollfd p{from_, POLLIN, 0};
  int ready;
  while ((ready = poll(&p, 1, (kJudgeSeconds + 2) * 1000)) < 0 && errno == EINTR) {
  }
  std::string m;
  if (ready == 0) {
    kill(pid_, SIGKILL);
    const std::string why = ended();
    crash_signal_ = SIGALRM;  // its time ran out, as the host's own deadline says
    return failure{why};
  }
  if (!read_framed(from_, m))
    return failure{ended()};
  sent_.pop_front();
  return m;
}

result<session_result> arm_host::run(std::span<const uint8_t> image,
                                     std::span<const uint8_t> next) {
  crash_signal_ = 0;
  if (pid_ < 0)
    return failure{"the ARM host had stopped"};
  auto is = [](const std::vector<uint8_t>& sent, std::span<const uint8_t> i) {
    return std::equal(sent.begin(), sent.end(), i.begin(), i.end());
  };
  // An image sent ahead that this run is not for (a lot sends none such):
  // its answer is read and left.
  while (!sent_.empty() && !is(sent_.front(), image)) {
    if (result<std::string> left = answer(); !left)
      return failure{left.error()};
  }
  if (sent_.empty() && !send(image))
    return failure{ended()};
  // The next image behind it; should that write fail, the host has ended,
  // which this image's answer tells.
  if (!next.empty() && sent_.size() == 1)
    send(next);
  result<std::string> m = answer();
  if (!m)
    return failure{m.error()};
  return decode_run(*m);
}

void arm_host::abandon() {
  sent_.clear();
  if (to_ >= 0)
    close(to_);
  if (from_ >= 0)
    close(from_);
  to_ = from_ = -1;
  pid_ = -1;
}

arm_host::~arm_host() {
  if (pid_ >= 0 && owner_ == getpid())
    ended();  // closing its input ends it
  else
    abandon();
}

}  // namespace otptool
