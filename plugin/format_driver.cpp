// The formatting driver: checks its record, runs the five section handlers
// and publishes one verdict over every run since load.
#include <stdio.h>
#include <string.h>

#include "eeprom_lib_descriptor.h"
#include "otp/handlers.h"
#include "otp/otp_map.h"
#include "platform/properties.h"
#include "plugin/calibration_state.h"
#include "plugin/log.h"
#include "plugin/status_properties.h"

// The verdict goes out in two properties: the status, and with "fail" the
// mask in decimal. Their keys are shared with the tools that read the
// verdict back, so they live in status_properties.h. The mask is
// calibration_state's, its bits named in otp_error.h: nothing here keeps
// state of its own.

extern "C" void lumdo_s5k3m3_ondrel_eeprom_format_calibration_data(eeprom_ctrl* ctrl) {
  LOG_SENSOR_ERROR("lumdo_s5k3m3_ondrel_eeprom_format_calibration_data\n");
  LOG_SENSOR_ERROR("Enter\n");
  if (ctrl == nullptr) {
    LOG_SENSOR_ERROR("failed NULL pointer detected ctrl\n");
    return;
  }
  const uint32_t num_bytes = ctrl->otp_num_bytes;
  LOG_SENSOR_ERROR("Total bytes in OTP buffer: %d\n", static_cast<int>(num_bytes));
  if (ctrl->otp_buffer == nullptr || num_bytes == 0) {
    LOG_SENSOR_ERROR("failed: Buff pointer %p buffer size %d\n",
                     static_cast<const void*>(ctrl->otp_buffer), static_cast<int>(num_bytes));
    return;
  }
  // A short image is judged all the same: the sections it does not wholly
  // hold are taken as empty, and nothing past its end is read.
  if (num_bytes < otp_map::image_size) {
    LOG_SENSOR_ERROR("OTP buffer too short: %d bytes, %d needed, missing sections taken as empty\n",
                     static_cast<int>(num_bytes), static_cast<int>(otp_map::image_size));
  }

  // Every handler runs, whatever the earlier ones found.
  lumdo_s5k3m3_ondrel_eeprom_get_module_info(ctrl);
  lumdo_s5k3m3_ondrel_eeprom_format_wbdata(ctrl);
  lumdo_s5k3m3_ondrel_eeprom_format_lensshading(ctrl);
  lumdo_s5k3m3_ondrel_eeprom_format_afdata(ctrl);
  lumdo_s5k3m3_ondrel_eeprom_format_pdafgain(ctrl);

  // One verdict over every run since load: "ok" while the mask is zero,
  // otherwise "fail" and the mask in decimal.
  const uint32_t mask = calibration_state.otp_error_mask;
  if (mask == 0) {
    (void)property_set(otp_status_key, "ok");
    return;
  }
  char text[PROP_VALUE_MAX];
  memset(text, 0, sizeof text);
  (void)snprintf(text, sizeof text, "%d", static_cast<int>(mask));
  (void)property_set(otp_status_key, "fail");
  (void)property_set(otp_status_value_key, text);
  LOG_SENSOR_ERROR("failed. OTP ERROR. 0x%x\n", static_cast<unsigned>(mask));
}
