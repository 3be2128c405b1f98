// Autofocus: macro, infinity and start positions into the record, widened by
// fixed margins and limited. A range failure is still stored; only its bit
// tells.
#include "otp/afdata.h"

#include "otp/handlers.h"
#include "otp/section.h"
#include "plugin/calibration_state.h"
#include "plugin/log.h"

// The verdict goes to is_afc and otp_error_mask in calibration_state; the record's own is_afc word
// is not written here.
void lumdo_s5k3m3_ondrel_eeprom_format_afdata(eeprom_ctrl* ctrl) {
  LOG_SENSOR_ERROR("Enter\n");
  const otp_image image = otp_image::of(ctrl);
  switch (judge_section(image, otp_map::af)) {
    case section_status::empty:
      LOG_SENSOR_ERROR("AF : empty\n");
      calibration_state.is_afc = 0;
      calibration_state.otp_error_mask |= OTP_ERR_AF;
      return;
    case section_status::corrupt:
      calibration_state.is_afc = 0;
      calibration_state.otp_error_mask |= OTP_ERR_AF;
      LOG_SENSOR_ERROR("s5k3m3_failed: af data invalid data\n");
      return;
    case section_status::valid:
      break;
  }
  calibration_state.is_afc = 1;

  // Codes 0x8000 .. 0xFFFF are negative positions.
  ctrl->macro_dac = static_cast<int16_t>(image.be16(otp_map::af_macro));
  ctrl->infinity_dac = static_cast<int16_t>(image.be16(otp_map::af_infinity));
  ctrl->start_dac = static_cast<int16_t>(image.be16(otp_map::af_start));
  LOG_SENSOR_ERROR("OTP macro=%d, infinity=%d, start_dac=%d\n", ctrl->macro_dac, ctrl->infinity_dac,
                   ctrl->start_dac);

  // Taken before the fields are overwritten, and in 32 bits because the difference of two 16-bit
  // positions can reach 65535.
  const int32_t macro = ctrl->macro_dac;
  const int32_t infinity = ctrl->infinity_dac;
  // Sets the bit without returning, so is_afc stays 1 and the widened positions are still stored.
  if (af_distance_out_of_range(macro - infinity)) {
    calibration_state.otp_error_mask |= OTP_ERR_AF_RANGE;
  }

  // For macro 700 and infinity 100 the distance is 600: infinity becomes 100 - 300 = -200 and
  // macro 700 + 384 = 1084, which the limits below turn into 0 and 1023.
  af_positions widened = af_widen(macro, infinity);
  ctrl->infinity_dac = af_store(widened.infinity);
  ctrl->macro_dac = af_store(widened.macro);
  if (widened.macro > af_macro_cap) {
    widened.macro = af_macro_cap;
    ctrl->macro_dac = af_store(af_macro_cap);
  }
  // The local copy is limited along with the field, because start_dac and the log line below read
  // it.
  if (widened.infinity < af_infinity_floor) {
    widened.infinity = af_infinity_floor;
    ctrl->infinity_dac = af_store(af_infinity_floor);
  }
  // Replaces the start position read from the image, which survives only in the log line above.
  ctrl->start_dac = af_store(widened.infinity);
  LOG_SENSOR_ERROR("AF with margin : macro %d infinity %d\n", static_cast<int>(widened.macro),
                   static_cast<int>(widened.infinity));
  LOG_SENSOR_ERROR("Exit\n");
}
