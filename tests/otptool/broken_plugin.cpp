// Plug-ins that break what the host relies on, one way each (chosen at
// build time), for otptool's tests: it must say so, not crash.
#include <signal.h>
#include <stdlib.h>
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
