// Module information: the module id and production date, logged only.
#include "otp/handlers.h"
#include "otp/section.h"
#include "plugin/calibration_state.h"
#include "plugin/log.h"

// Leaves the record untouched; apart from the log, a failed section shows only as
// OTP_ERR_MODULE_INFO.
void lumdo_s5k3m3_ondrel_eeprom_get_module_info(eeprom_ctrl* ctrl) {
  LOG_SENSOR_ERROR("Enter\n");
  const otp_image image = otp_image::of(ctrl);
  switch (judge_section(image, otp_map::module_info)) {
    // Empty and corrupt set the same bit, so only the log line tells them apart.
    case section_status::empty:
      calibration_state.otp_error_mask |= OTP_ERR_MODULE_INFO;
      LOG_SENSOR_ERROR("empty module info!\n");
      return;
    case section_status::corrupt:
      calibration_state.otp_error_mask |= OTP_ERR_MODULE_INFO;
      LOG_SENSOR_ERROR("s5k3m3_failed: module info invalid data\n");
      return;
    case section_status::valid:
      break;
  }
  // The byte is widened to unsigned because %x takes an unsigned int; the date bytes below promote
  // to int, as %d expects.
  LOG_SENSOR_ERROR("Module ID : 0x%x\n", unsigned{image.u8(otp_map::module_id)});
  // The year byte follows the digits 20: 23 shows 2023, 5 shows 205.
  LOG_SENSOR_ERROR("Y/M/D : 20%d/%d/%d\n", image.u8(otp_map::year), image.u8(otp_map::month),
                   image.u8(otp_map::day));
  LOG_SENSOR_ERROR("Exit\n");
}
