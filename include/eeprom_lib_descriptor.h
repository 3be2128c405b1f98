/*
 * eeprom_lib_descriptor: the one static record that
 * lumdo_s5k3m3_ondrel_eeprom_open_lib hands to the camera host.
 *
 * ILP32 (the target): 15856 bytes. Five 4-byte function slots at 0..19, then
 * 32-bit host-setting words from offset 20 to 15855; a word listed at offset X
 * is words[(X - 20) / 4].
 *
 * LP64 builds (host-side tools and tests only): the five slots are 8-byte
 * pointers at 0..39, so a word listed at offset X (X >= 20) sits at X + 20 and
 * the descriptor is 15876 bytes: it is packed to 4-byte alignment there, as
 * on the target, so no tail padding follows the last word.
 */
#ifndef LUMDO_EEPROM_LIB_DESCRIPTOR_H
#define LUMDO_EEPROM_LIB_DESCRIPTOR_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include "eeprom_ctrl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EEPROM_LIB_DESCRIPTOR_WORDS ((15856 - 20) / 4)
/* Index into words[] of the setting listed at ILP32 offset X (X >= 20). */
#define EEPROM_LIB_DESCRIPTOR_WORD(x) (((x)-20) / 4)

typedef void (*eeprom_ctrl_entry)(eeprom_ctrl* ctrl);
/* The host utility library's calibration routines; the plug-in never calls
 * them and does not rely on their arguments. */
typedef int (*eeprom_util_routine)(void* ctrl);

#if !EEPROM_CTRL_ILP32
#pragma pack(push, 4)
#endif
typedef struct eeprom_lib_descriptor {
  eeprom_ctrl_entry get_calibration_items;      /* 0 */
  eeprom_ctrl_entry format_calibration_data;    /* 4 */
  eeprom_util_routine autofocus_calibration;    /* 8 */
  eeprom_util_routine whitebalance_calibration; /* 12 */
  eeprom_util_routine lensshading_calibration;  /* 16 */
  uint32_t words[EEPROM_LIB_DESCRIPTOR_WORDS];  /* 20 .. 15855 */
} eeprom_lib_descriptor;
#if !EEPROM_CTRL_ILP32
#pragma pack(pop)
#endif

#if EEPROM_CTRL_ILP32
static_assert(offsetof(eeprom_lib_descriptor, format_calibration_data) == 4, "slot 4");
static_assert(offsetof(eeprom_lib_descriptor, autofocus_calibration) == 8, "slot 8");
static_assert(offsetof(eeprom_lib_descriptor, whitebalance_calibration) == 12, "slot 12");
static_assert(offsetof(eeprom_lib_descriptor, lensshading_calibration) == 16, "slot 16");
static_assert(offsetof(eeprom_lib_descriptor, words) == 20, "settings from 20");
static_assert(sizeof(eeprom_lib_descriptor) == 15856, "descriptor is 15856 bytes");
#else
static_assert(offsetof(eeprom_lib_descriptor, format_calibration_data) == 8, "slot 4 (LP64)");
static_assert(offsetof(eeprom_lib_descriptor, lensshading_calibration) == 32, "slot 16 (LP64)");
static_assert(offsetof(eeprom_lib_descriptor, words) == 40, "settings from 40 (LP64)");
static_assert(sizeof(eeprom_lib_descriptor) == 15876, "descriptor is 15876 bytes (LP64)");
#endif
static_assert(offsetof(eeprom_lib_descriptor, get_calibration_items) == 0, "slot 0");

/* The library's exports. */
__attribute__((visibility("default"))) eeprom_lib_descriptor* lumdo_s5k3m3_ondrel_eeprom_open_lib(
    void);
__attribute__((visibility("default"))) void lumdo_s5k3m3_ondrel_eeprom_get_calibration_items(
    eeprom_ctrl* ctrl);
__attribute__((visibility("default"))) void lumdo_s5k3m3_ondrel_eeprom_format_calibration_data(
    eeprom_ctrl* ctrl);
__attribute__((visibility("default"))) void lumdo_s5k3m3_ondrel_eeprom_format_lensshading(
    eeprom_ctrl* ctrl);

#ifdef __cplusplus
}
#endif

#endif /* LUMDO_EEPROM_LIB_DESCRIPTOR_H */
