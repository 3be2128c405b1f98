// Plug-ins that break what the host relies on, one way each (chosen at
// build time), for otptool's tests: it must say so, not crash.
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "eeprom_lib_descriptor.h"

namespace {

#if defined(BROKEN_CRASH_ON_777)
void format(eeprom_ctrl* ctrl) {
  if (ctrl->otp_num_bytes == 777)
    abort();
}
void items(eeprom_ctrl*) {}
eeprom_lib_descriptor descriptor = {items, format, nullptr, nullptr, nullptr, {}};
#elif defined(BROKEN_HANG_ON_777)
volatile bool g_forever = true;
void format(eeprom_ctrl* ctrl) {
  while (ctrl->otp_num_bytes == 777 && g_forever) {
  }
}
void items(eeprom_ctrl*) {}
eeprom_lib_descriptor descriptor = {items, format, nullptr, nullptr, nullptr, {}};
#elif defined(BROKEN_BLOCK_ALARM_ON_777)
// Never returns from an image of 777 bytes, with SIGALRM blocked and any
// alarm cancelled: a deadline inside its own process cannot end it.
volatile bool g_forever = true;
void format(eeprom_ctrl* ctrl) {
  if (ctrl->otp_num_bytes != 777)
    return;
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigprocmask(SIG_BLOCK, &alarm_only, nullptr);
  alarm(0);
  while (g_forever) {
  }
}
void items(eeprom_ctrl*) {}
eeprom_lib_descriptor descriptor = {items, format, nullptr, nullptr, nullptr, {}};
#elif defined(BROKEN_CHDIR_ON_777)
// Changes the process's directory: later entries named relative to the
// tool's must still be found.
void format(eeprom_ctrl* ctrl) {
  if (ctrl->otp_num_bytes == 777 && chdir("/") != 0)
    abort();
}
void items(eeprom_ctrl*) {}
eeprom_lib_descriptor descriptor = {items, format, nullptr, nullptr, nullptr, {}};
#elif defined(BROKEN_WRITES_ON_777)
// Writes a forged entry to standard output and error, and bytes into every
// other descriptor it may have inherited (an output file, a database).
void format(eeprom_ctrl* ctrl) {
  if (ctrl->otp_num_bytes != 777)
    return;
  static const char forged[] = "{\"file\":\"forged.bin\",\"status\":\"ok\"}\n";
  for (int fd = 1; fd < 256; ++fd)
    (void)!write(fd, forged, sizeof forged - 1);
}
void items(eeprom_ctrl*) {}
eeprom_lib_descriptor descriptor = {items, format, nullptr, nullptr, nullptr, {}};
#elif defined(BROKEN_PRINTS_ON_777)
// Prints to standard output and error, as a build left with its debugging
// might, and judges on.
void format(eeprom_ctrl* ctrl) {
  if (ctrl->otp_num_bytes != 777)
    return;
  printf("format: %u bytes\n", ctrl->otp_num_bytes);
  fflush(stdout);
  fprintf(stderr, "no checksum\n");
}
void items(eeprom_ctrl*) {}
eeprom_lib_descriptor descriptor = {items, format, nullptr, nullptr, nullptr, {}};
#elif defined(BROKEN_GRANDCHILD_ON_777) || defined(BROKEN_FORK_ABORT_ON_777)
// Starts a process that outlives the image (it says its id in the folder
// OTPTOOL_TEST_PIDS names), then returns, or aborts.
void format(eeprom_ctrl* ctrl) {
  if (ctrl->otp_num_bytes != 777)
    return;
  const pid_t pid = fork();
  if (pid == 0) {
    if (const char* dir = getenv("OTPTOOL_TEST_PIDS")) {
      char path[512];
      snprintf(path, sizeof path, "%s/%d", dir, static_cast<int>(getpid()));
      if (FILE* f = fopen(path, "w"))
        fclose(f);
    }
    sleep(60);
    _exit(0);
  }
#if defined(BROKEN_FORK_ABORT_ON_777)
  abort();
#endif
}
void items(eeprom_ctrl*) {}
eeprom_lib_descriptor descriptor = {items, format, nullptr, nullptr, nullptr, {}};
#elif defined(BROKEN_OPENS_FILE_ON_777) || defined(BROKEN_SOCKET_ON_777) || \
    defined(BROKEN_EXEC_ON_777)
// Opens a file to write (in the folder OTPTOOL_TEST_PIDS names), a socket,
// or runs a program in its own place.
void format(eeprom_ctrl* ctrl) {
  if (ctrl->otp_num_bytes != 777)
    return;
#if defined(BROKEN_OPENS_FILE_ON_777)
  if (const char* dir = getenv("OTPTOOL_TEST_PIDS")) {
    char path[512];
    snprintf(path, sizeof path, "%s/written", dir);
    if (FILE* f = fopen(path, "w"))
      fclose(f);
  }
#elif defined(BROKEN_SOCKET_ON_777)
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s >= 0)
    close(s);
#else
  execl("/bin/true", "true", static_cast<char*>(nullptr));
#endif
}
void items(eeprom_ctrl*) {}
eeprom_lib_descriptor descriptor = {items, format, nullptr, nullptr, nullptr, {}};
#elif defined(BROKEN_ALLOCATES_ON_777)
// Asks for 20 GB: where that is refused it ends (an abort, its image's
// cost); where it is given it judges on, untouched.
void format(eeprom_ctrl* ctrl) {
  if (ctrl->otp_num_bytes != 777)
    return;
  void* volatile p = malloc(size_t{20} << 30);
  if (p == nullptr)
    abort();
  free(p);
}
void items(eeprom_ctrl*) {}
eeprom_lib_descriptor descriptor = {items, format, nullptr, nullptr, nullptr, {}};
#elif defined(BROKEN_SLOW_ON_777)
// Takes 2 s over the 777-byte image and judges nothing: a lot that runs
// past a second.
void format(eeprom_ctrl* ctrl) {
  if (ctrl->otp_num_bytes == 777)
    sleep(2);
}
void items(eeprom_ctrl*) {}
eeprom_lib_descriptor descriptor = {items, format, nullptr, nullptr, nullptr, {}};
#elif defined(BROKEN_COUNTS_CALLS)
// Judges nothing and tells each image it was handed, one line a call (its
// size and the sum of its bytes), in the folder OTPTOOL_TEST_PIDS names.
void format(eeprom_ctrl* ctrl) {
  const char* dir = getenv("OTPTOOL_TEST_PIDS");
  if (dir == nullptr)
    return;
  unsigned long sum = 0;
  for (uint32_t i = 0; i < ctrl->otp_num_bytes; ++i)
    sum += ctrl->otp_buffer[i];
  char path[512];
  snprintf(path, sizeof path, "%s/calls", dir);
  if (FILE* f = fopen(path, "a")) {
    fprintf(f, "%u %lu\n", static_cast<unsigned>(ctrl->otp_num_bytes), sum);
    fclose(f);
  }
}
void items(eeprom_ctrl*) {}
eeprom_lib_descriptor descriptor = {items, format, nullptr, nullptr, nullptr, {}};
#elif defined(BROKEN_HANG_ALWAYS)
volatile bool g_forever = true;
void format(eeprom_ctrl*) {
  while (g_forever) {
  }
}
void items(eeprom_ctrl*) {}
eeprom_lib_descriptor descriptor = {items, format, nullptr, nullptr, nullptr, {}};
#else
eeprom_lib_descriptor descriptor = {};  // every slot null
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) eeprom_lib_descriptor*
lumdo_s5k3m3_ondrel_eeprom_open_lib(void) {
#if defined(BROKEN_NULL_DESCRIPTOR)
  return nullptr;
#else
  return &descriptor;
#endif
}
