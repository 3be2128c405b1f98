// The three calibration routines of the host's utility library
// (libmmcamera_eeprom_util.so) whose addresses the descriptor carries. The
// plug-in never calls them; only their addresses matter to it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int eeprom_autofocus_calibration(void* ctrl);
int eeprom_whitebalance_calibration(void* ctrl);
int eeprom_lensshading_calibration(void* ctrl);

#ifdef __cplusplus
}
#endif
