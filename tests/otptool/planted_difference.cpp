// The plug-in with one difference planted (chosen at build time), for the
// tests of `otptool compare`: linked from the plug-in's own objects, with one
// of its calls wrapped (ld --wrap), so that everything else is the plug-in.
//
//   PLANT_LOG_LINE       the "Module ID" line says a word more
//   PLANT_RECORD_FIELD   macro_dac one above what the plug-in wrote
//   PLANT_PROPERTY_ORDER a failing verdict's two properties in the other order
//   PLANT_EXTRA_PROPERTY one property write more: after the verdict,
//                        "persist.camera.otp.aux.planted" set to "1"
//   PLANT_FEWER_PROPERTY the verdict's value ("...status.value") not written
//   PLANT_VERDICT        an image whose PDAF flag is 0x02 passes
//   PLANT_WRITES_IMAGE   the module id's byte of the image it is given
//                        overwritten with 0x99 once every section is judged
//   PLANT_CRASH_ON_ERASED  abort() on an erased image (every byte 0xff)
//   PLANT_LOG_ORIGIN     the "Module ID" line logged at DEBUG, the "Total bytes"
//                        line under the tag "mm-camera2"; their texts the same
//   PLANT_DESCRIPTOR     the host setting at offset 440 one above the plug-in's,
//                        set when the library is loaded
//   PLANT_CONSTRUCTOR    standard output closed when the library is loaded:
//                        whatever process loads it loses it
//   PLANT_STATEFUL       a PDAF failure from the 21st image its own library
//                        (stateful_helper.cpp) has seen since it was loaded
//   PLANT_UNRESET_STATE  a PDAF failure from the 3rd image since it was loaded,
//                        counted where the loader made memory read-only after
//                        relocation, made writable by a bare system call (no
//                        import says so)
//   PLANT_PROPERTY_MEMORY  a PDAF failure when a property it writes judging
//                        every image ("persist.camera.otp.aux.seen") is set
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "eeprom_ctrl.h"
#include "eeprom_lib_descriptor.h"
#include "otp/otp_map.h"
#include "platform/properties.h"
#include "plugin/calibration_state.h"
#include "plugin/otp_error.h"
#include "plugin/status_properties.h"

#if defined(PLANT_LOG_LINE) || defined(PLANT_LOG_ORIGIN)
// A log line's text, formatted as liblog formats it (1024 bytes), so that a
// plant can log it again as it likes.
#define FORMAT_LINE(text, fmt)             \
  char text[1024];                         \
  {                                        \
    va_list ap;                            \
    va_start(ap, fmt);                     \
    vsnprintf(text, sizeof text, fmt, ap); \
    va_end(ap);                            \
  }
#endif

extern "C" {

#if defined(PLANT_LOG_LINE)
int __real___android_log_print(int prio, const char* tag, const char* fmt, ...);
int __wrap___android_log_print(int prio, const char* tag, const char* fmt, ...) {
  FORMAT_LINE(text, fmt)
  if (strstr(fmt, "Module ID") != nullptr) {
    char* end = strchr(text, '\n');
    if (end != nullptr)
      strcpy(end, " (planted)\n");
  }
  return __real___android_log_print(prio, tag, "%s", text);
}
#endif

#if defined(PLANT_LOG_ORIGIN)
int __real___android_log_print(int prio, const char* tag, const char* fmt, ...);
int __wrap___android_log_print(int prio, const char* tag, const char* fmt, ...) {
  FORMAT_LINE(text, fmt)
  if (strstr(fmt, "Module ID") != nullptr)
    prio = 3;  // ANDROID_LOG_DEBUG
  if (strstr(fmt, "Total bytes") != nullptr)
    tag = "mm-camera2";
  return __real___android_log_print(prio, tag, "%s", text);
}
#endif

#if defined(PLANT_CONSTRUCTOR)
__attribute__((constructor)) static void plant_constructor(void) {
  close(1);
}
#endif

#if defined(PLANT_DESCRIPTOR)
__attribute__((constructor)) static void plant_descriptor(void) {
  lumdo_s5k3m3_ondrel_eeprom_open_lib()->words[EEPROM_LIB_DESCRIPTOR_WORD(440)] += 1;
}
#endif

#if defined(PLANT_RECORD_FIELD)
// The handler has C++ linkage: its wrapper goes by its mangled name.
void __real__Z40lumdo_s5k3m3_ondrel_eeprom_format_afdataP11eeprom_ctrl(eeprom_ctrl* ctrl);
void __wrap__Z40lumdo_s5k3m3_ondrel_eeprom_format_afdataP11eeprom_ctrl(eeprom_ctrl* ctrl) {
  __real__Z40lumdo_s5k3m3_ondrel_eeprom_format_afdataP11eeprom_ctrl(ctrl);
  if (ctrl != nullptr && calibration_state.is_afc != 0)
    ctrl->macro_dac = static_cast<int16_t>(ctrl->macro_dac + 1);
}
#endif

#if defined(PLANT_EXTRA_PROPERTY)
int __real_property_set(const char* key, const char* value);
int __wrap_property_set(const char* key, const char* value) {
  const int r = __real_property_set(key, value);
  if (strcmp(key, otp_status_key) == 0)
    __real_property_set("persist.camera.otp.aux.planted", "1");
  return r;
}
#endif

#if defined(PLANT_FEWER_PROPERTY)
int __real_property_set(const char* key, const char* value);
int __wrap_property_set(const char* key, const char* value) {
  if (strcmp(key, otp_status_value_key) == 0)
    return 0;
  return __real_property_set(key, value);
}
#endif

#if defined(PLANT_PROPERTY_ORDER)
int __real_property_set(const char* key, const char* value);
int __wrap_property_set(const char* key, const char* value) {
  static char held[128];
  if (strcmp(key, otp_status_key) == 0 && strcmp(value, "fail") == 0) {
    snprintf(held, sizeof held, "%s", value);  // written after its value
    return 0;
  }
  const int r = __real_property_set(key, value);
  if (strcmp(key, otp_status_value_key) == 0 && held[0] != '\0') {
    __real_property_set(otp_status_key, held);
    held[0] = '\0';
  }
  return r;
}
#endif

#if defined(PLANT_VERDICT)
void __real__Z42lumdo_s5k3m3_ondrel_eeprom_format_pdafgainP11eeprom_ctrl(eeprom_ctrl* ctrl);
void __wrap__Z42lumdo_s5k3m3_ondrel_eeprom_format_pdafgainP11eeprom_ctrl(eeprom_ctrl* ctrl) {
  __real__Z42lumdo_s5k3m3_ondrel_eeprom_format_pdafgainP11eeprom_ctrl(ctrl);
  if (ctrl != nullptr && ctrl->otp_num_bytes > otp_map::pdaf.flag &&
      ctrl->otp_buffer[otp_map::pdaf.flag] == 0x02)
    calibration_state.otp_error_mask &= ~static_cast<uint32_t>(OTP_ERR_PDAF);
}
#endif

#if defined(PLANT_WRITES_IMAGE)
void __real__Z42lumdo_s5k3m3_ondrel_eeprom_format_pdafgainP11eeprom_ctrl(eeprom_ctrl* ctrl);
void __wrap__Z42lumdo_s5k3m3_ondrel_eeprom_format_pdafgainP11eeprom_ctrl(eeprom_ctrl* ctrl) {
  __real__Z42lumdo_s5k3m3_ondrel_eeprom_format_pdafgainP11eeprom_ctrl(ctrl);
  if (ctrl != nullptr && ctrl->otp_num_bytes > otp_map::module_id)
    ctrl->otp_buffer[otp_map::module_id] = 0x99;
}
#endif

#if defined(PLANT_CRASH_ON_ERASED)
void __real__Z42lumdo_s5k3m3_ondrel_eeprom_get_module_infoP11eeprom_ctrl(eeprom_ctrl* ctrl);
void __wrap__Z42lumdo_s5k3m3_ondrel_eeprom_get_module_infoP11eeprom_ctrl(eeprom_ctrl* ctrl) {
  bool erased = ctrl != nullptr && ctrl->otp_num_bytes > 0;
  for (uint32_t i = 0; erased && i < ctrl->otp_num_bytes; ++i)
    erased = ctrl->otp_buffer[i] == 0xff;
  if (erased)
    abort();
  __real__Z42lumdo_s5k3m3_ondrel_eeprom_get_module_infoP11eeprom_ctrl(ctrl);
}
#endif

#if defined(PLANT_STATEFUL)
int stateful_helper_next(void);
void __real__Z42lumdo_s5k3m3_ondrel_eeprom_format_pdafgainP11eeprom_ctrl(eeprom_ctrl* ctrl);
void __wrap__Z42lumdo_s5k3m3_ondrel_eeprom_format_pdafgainP11eeprom_ctrl(eeprom_ctrl* ctrl) {
  __real__Z42lumdo_s5k3m3_ondrel_eeprom_format_pdafgainP11eeprom_ctrl(ctrl);
  if (stateful_helper_next() >= 20)
    calibration_state.otp_error_mask |= OTP_ERR_PDAF;
}
#endif

#if defined(PLANT_UNRESET_STATE)
__attribute__((section(".data.rel.ro"))) volatile int unreset_calls = 0;

static long bare_mprotect(void* start, unsigned long length, long protection) {
#if defined(__x86_64__)
  long r;
  asm volatile("syscall"
               : "=a"(r)
               : "0"(10L), "D"(start), "S"(length), "d"(protection)
               : "rcx", "r11", "memory");
  return r;
#else
  return syscall(SYS_mprotect, start, length, protection);
#endif
}

void __real__Z42lumdo_s5k3m3_ondrel_eeprom_format_pdafgainP11eeprom_ctrl(eeprom_ctrl* ctrl);
void __wrap__Z42lumdo_s5k3m3_ondrel_eeprom_format_pdafgainP11eeprom_ctrl(eeprom_ctrl* ctrl) {
  __real__Z42lumdo_s5k3m3_ondrel_eeprom_format_pdafgainP11eeprom_ctrl(ctrl);
  const unsigned long page = reinterpret_cast<unsigned long>(&unreset_calls) & ~4095UL;
  bare_mprotect(reinterpret_cast<void*>(page), 4096, PROT_READ | PROT_WRITE);
  const int calls = unreset_calls;
  unreset_calls = calls + 1;
  if (calls >= 2)
    calibration_state.otp_error_mask |= OTP_ERR_PDAF;
}
#endif

#if defined(PLANT_PROPERTY_MEMORY)
void __real__Z42lumdo_s5k3m3_ondrel_eeprom_format_pdafgainP11eeprom_ctrl(eeprom_ctrl* ctrl);
void __wrap__Z42lumdo_s5k3m3_ondrel_eeprom_format_pdafgainP11eeprom_ctrl(eeprom_ctrl* ctrl) {
  __real__Z42lumdo_s5k3m3_ondrel_eeprom_format_pdafgainP11eeprom_ctrl(ctrl);
  char seen[PROP_VALUE_MAX];
  if (property_get("persist.camera.otp.aux.seen", seen, "") > 0)
    calibration_state.otp_error_mask |= OTP_ERR_PDAF;
  property_set("persist.camera.otp.aux.seen", "1");
}
#endif

}  // extern "C"
