#include "host/sandbox.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(OTPTOOL_SECCOMP)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cstring>
#include <vector>

#include "io/input_file.h"

namespace otptool {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Where the build's standard output and error go, in a confined process.
int g_output = -1;

// A file the build writes (its output, a capture of its standard error)
// grows to this at most; a write beyond it fails (EFBIG).
constexpr rlim_t kFileBytes = rlim_t{16} << 20;

// Every descriptor from `from` up closed but those in `keep` (sorted).
void close_all_but(int from, const std::vector<int>& keep) {
  int next = from;
  for (int k : keep) {
    if (k < next)
      continue;
    if (k > next)
      syscall(SYS_close_range, static_cast<unsigned>(next), static_cast<unsigned>(k - 1), 0u);
    next = k + 1;
  }
  syscall(SYS_close_range, static_cast<unsigned>(next), ~0u, 0u);
}

// What a forbidden call tried, by the status its process ends with.
struct forbidden {
  int status;
  const char* words;
};
constexpr forbidden kForbidden[] = {
    {201, "the build tried to create a process"},
    {202, "the build tried to run a program"},
    {203, "the build tried to open a socket"},
    {204, "the build tried to open a file for writing"},
    {205, "the build tried to change its directory"},
    {206, "the build tried to change its ids or limits"},
    {207, "the build tried to trace a process"},
    {208, "the build tried to signal another process"},
};

#if defined(OTPTOOL_SECCOMP)

// Each call the filter forbids and the status its process ends with;
// `always` false where its arguments decide (opening to write, signalling
// another process).
struct rule {
  int call;
  int status;
  bool always;
};
const rule kRules[] = {
    {SCMP_SYS(fork), 201, true},      {SCMP_SYS(vfork), 201, true},
    {SCMP_SYS(clone), 201, true},     {SCMP_SYS(clone3), 201, true},
    {SCMP_SYS(execve), 202, true},    {SCMP_SYS(execveat), 202, true},
    {SCMP_SYS(socket), 203, true},    {SCMP_SYS(socketpair), 203, true},
    {SCMP_SYS(connect), 203, true},   {SCMP_SYS(bind), 203, true},
    {SCMP_SYS(listen), 203, true},    {SCMP_SYS(accept), 203, true},
    {SCMP_SYS(accept4), 203, true},   {SCMP_SYS(open), 204, false},
    {SCMP_SYS(openat), 204, false},   {SCMP_SYS(creat), 204, true},
    {SCMP_SYS(truncate), 204, true},  {SCMP_SYS(unlink), 204, true},
    {SCMP_SYS(unlinkat), 204, true},  {SCMP_SYS(rename), 204, true},
    {SCMP_SYS(renameat), 204, true},  {SCMP_SYS(renameat2), 204, true},
    {SCMP_SYS(mkdir), 204, true},     {SCMP_SYS(mkdirat), 204, true},
    {SCMP_SYS(chdir), 205, true},     {SCMP_SYS(fchdir), 205, true},
    {SCMP_SYS(chroot), 205, true},    {SCMP_SYS(setuid), 206, true},
    {SCMP_SYS(setgid), 206, true},    {SCMP_SYS(setreuid), 206, true},
    {SCMP_SYS(setregid), 206, true},  {SCMP_SYS(setresuid), 206, true},
    {SCMP_SYS(setresgid), 206, true}, {SCMP_SYS(setgroups), 206, true},
    {SCMP_SYS(setrlimit), 206, true}, {SCMP_SYS(prlimit64), 206, true},
    {SCMP_SYS(ptrace), 207, true},    {SCMP_SYS(process_vm_writev), 207, true},
    {SCMP_SYS(kill), 208, false},     {SCMP_SYS(tkill), 208, false},
    {SCMP_SYS(tgkill), 208, false},
};

int status_of(int call) {
  for (const rule& r : kRules) {
    if (r.call == call)
      return r.status;
  }
  return 209;
}

// A forbidden call: the process ends, its status saying what it tried.
void on_forbidden(int, siginfo_t* info, void*) {
  _exit(status_of(info->si_syscall));
}

// The filter's program, made once in the tool's process before the first
// fork (making it takes longer than judging an image), with this stand-in
// for the id of the process it is loaded in, which each one writes in.
constexpr uint32_t kSelfStandIn = 0x7ffffff1;
std::vector<sock_filter>& prepared() {
  static std::vector<sock_filter> program;
  return program;
}

scmp_filter_ctx make_filter(pid_t self) {
  scmp_filter_ctx f = seccomp_init(SCMP_ACT_ALLOW);
  if (f == nullptr)
    return nullptr;
  bool ok = true;
  const auto trap = [&](int call, unsigned count = 0, const scmp_arg_cmp* args = nullptr) {
    ok = ok && seccomp_rule_add_array(f, SCMP_ACT_TRAP, call, count, args) == 0;
  };
  for (const rule& r : kRules) {
    if (r.always)
      trap(r.call);
  }
  // Opening to write: for writing (but a file of no name, a temporary a
  // capture of standard error takes), or to create or truncate.
  const unsigned tmp = __O_TMPFILE;
  for (const auto& [call, arg] : {std::pair{SCMP_SYS(open), 1u}, std::pair{SCMP_SYS(openat), 2u}}) {
    for (const auto& [mask, value] : {std::pair{O_ACCMODE | tmp, unsigned{O_WRONLY}},
                                      std::pair{O_ACCMODE | tmp, unsigned{O_RDWR}},
                                      std::pair{unsigned{O_CREAT} | tmp, unsigned{O_CREAT}},
                                      std::pair{unsigned{O_TRUNC}, unsigned{O_TRUNC}},
                                      std::pair{unsigned{O_APPEND}, unsigned{O_APPEND}}}) {
      const scmp_arg_cmp c{arg, SCMP_CMP_MASKED_EQ, mask, value};
      trap(call, 1, &c);
    }
  }
  // Signals: to itself alone (its process, or its one thread).
  const scmp_arg_cmp other{0, SCMP_CMP_NE, static_cast<scmp_datum_t>(self), 0};
  for (int call : {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(tkill)})
    trap(call, 1, &other);
  if (!ok) {
    seccomp_release(f);
    return nullptr;
  }
  return f;
}

bool install_filter() {
  if (!prepared().empty()) {
    std::vector<sock_filter> program = prepared();
    const uint32_t self = static_cast<uint32_t>(getpid());
    for (sock_filter& op : program) {
      if (op.k == kSelfStandIn)
        op.k = self;
    }
    sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
  }
  scmp_filter_ctx f = make_filter(getpid());
  if (f == nullptr)
    return false;
  const bool ok = seccomp_load(f) == 0;
  seccomp_release(f);
  return ok;
}

#endif

}  // namespace

bool sanitized_build() {
  return kSanitized;
}

void prepare_filter() {
#if defined(OTPTOOL_SECCOMP)
  if (!prepared().empty() || *filter_missing() != '\0')
    return;
  scmp_filter_ctx f = make_filter(static_cast<pid_t>(kSelfStandIn));
  if (f == nullptr)
    return;
  // Its program, read back through a pipe (it is a few kilobytes).
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    if (seccomp_export_bpf(f, fds[1]) == 0) {
      close(fds[1]);
      fds[1] = -1;
      std::vector<char> bytes;
      char buf[4096];
      for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        bytes.insert(bytes.end(), buf, buf + n);
      if (!bytes.empty() && bytes.size() % sizeof(sock_filter) == 0) {
        prepared().resize(bytes.size() / sizeof(sock_filter));
        std::memcpy(prepared().data(), bytes.data(), bytes.size());
      }
    }
    close(fds[0]);
    if (fds[1] >= 0)
      close(fds[1]);
  }
  seccomp_release(f);
#endif
}

const char* forbidden_call(int exit_status) {
  for (const forbidden& f : kForbidden) {
    if (f.status == exit_status)
      return f.words;
  }
  return exit_status == 209 ? "the build made a call the sandbox forbids" : nullptr;
}

const char* filter_missing() {
#if defined(OTPTOOL_SECCOMP)
  static const char* const why = [] {
    const int api = seccomp_api_get();
    return api >= 1 ? "" : "this kernel filters no system call (seccomp)";
  }();
  return why;
#else
  return "this build of otptool filters no system call";
#endif
}

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

void confine(std::initializer_list<int> keep, const sandbox_limits& limits) {
  keep_freed_memory();
  // The tool's standard input, where an entry "-" is read from, kept apart
  // from the descriptor the build sees as its own.
  const int in = fcntl(0, F_DUPFD_CLOEXEC, 3);
  set_standard_input(in);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  g_output = memfd_create("build output", MFD_CLOEXEC);
  const int out = g_output >= 0 ? g_output : null;
  if (null >= 0)
    dup2(null, 0);
  if (out >= 0) {
    dup2(out, 1);
    if (!kSanitized)
      dup2(out, 2);
  }
  if (null > 2)
    close(null);
  std::vector<int> kept(keep);
  kept.push_back(start_directory());
  kept.push_back(in);
  kept.push_back(g_output);
  kept.erase(std::remove(kept.begin(), kept.end(), -1), kept.end());
  std::sort(kept.begin(), kept.end());
  close_all_but(3, kept);
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  const rlimit file{kFileBytes, kFileBytes};
  setrlimit(RLIMIT_FSIZE, &file);
  signal(SIGXFSZ, SIG_IGN);
  if (limits.memory_bytes != 0 && !kSanitized) {
    const rlimit memory{static_cast<rlim_t>(limits.memory_bytes),
                        static_cast<rlim_t>(limits.memory_bytes)};
    setrlimit(RLIMIT_DATA, &memory);
  }
#if defined(OTPTOOL_SECCOMP)
  // Last: what sets the process up above needs none of what it forbids.
  if (limits.filter && *filter_missing() == '\0') {
    struct sigaction sa {};
    sa.sa_sigaction = on_forbidden;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSYS, &sa, nullptr);
    install_filter();
  }
#endif
}

std::string take_build_output() {
  struct stat st;
  if (g_output < 0 || fstat(g_output, &st) != 0 || st.st_size <= 0)
    return "";
  const size_t whole = static_cast<size_t>(st.st_size);
  std::string text(std::min(whole, kBuildOutputBytes), '\0');
  size_t got = 0;
  for (ssize_t n;
       got < text.size() && (n = pread(g_output, text.data() + got, text.size() - got, got)) > 0;)
    got += static_cast<size_t>(n);
  text.resize(got);
  if (whole > got)
    text.append(1, '[').append(std::to_string(whole - got)).append(" more bytes]\n");
  // Emptied for the next image (the build's descriptors share the offset).
  if (ftruncate(g_output, 0) == 0)
    lseek(g_output, 0, SEEK_SET);
  return text;
}

}  // namespace otptool
