// Stand-in for the host's utility library: the routines exist so that the
// plug-in binds; the host's real ones do the work on a device.
#include "platform/eeprom_util.h"

#define STANDIN_EXPORT __attribute__((visibility("default")))

extern "C" {
STANDIN_EXPORT int eeprom_autofocus_calibration(void*) {
  return 0;
}
STANDIN_EXPORT int eeprom_whitebalance_calibration(void*) {
  return 0;
}
STANDIN_EXPORT int eeprom_lensshading_calibration(void*) {
  return 0;
}
}
