// The open entry and the calibration-items entry.
#include "eeprom_lib_descriptor.h"
#include "plugin/calibration_state.h"
#include "plugin/descriptor.h"
#include "plugin/log.h"

extern "C" eeprom_lib_descriptor* lumdo_s5k3m3_ondrel_eeprom_open_lib(void) {
  LOG_SENSOR_ERROR("umdo_s5k3m3_ondrel_eeprom_open_lib\n");  // host-visible text, kept as is
  return &eeprom_lib_descriptor_instance;
}

// Copies the latest availability bytes into the record's item words; the
// three words the plug-in has no calibration for get 0.
extern "C" void lumdo_s5k3m3_ondrel_eeprom_get_calibration_items(eeprom_ctrl* ctrl) {
  if (ctrl == nullptr) {
    LOG_SENSOR_ERROR("failed NULL pointer detected ctrl\n");
    return;
  }
  const uint8_t is_wbc = calibration_state.is_wbc;
  const uint8_t is_afc = calibration_state.is_afc;
  const uint8_t is_lsc = calibration_state.is_lsc;
  ctrl->is_wbc = is_wbc;
  ctrl->is_afc = is_afc;
  ctrl->is_lsc = is_lsc;
  ctrl->item_224 = 0;
  ctrl->item_240 = 0;
  ctrl->item_244 = 0;
  LOG_SENSOR_ERROR("is_wbc:%d,is_afc:%d,is_lsc:%d,is_dpc:%d,is_insensor:%d,  is_ois:%d\n", is_wbc,
                   is_afc, is_lsc, 0, 0, 0);
}
