// White balance: module ratios into the record, tested against the golden
// sample. A module out of tolerance is still calibrated; only its bit tells.
#include "otp/wbdata.h"

#include "otp/handlers.h"
#include "otp/section.h"
#include "plugin/calibration_state.h"
#include "plugin/log.h"

void lumdo_s5k3m3_ondrel_eeprom_format_wbdata(eeprom_ctrl* ctrl) {
  LOG_SENSOR_ERROR("Enter\n");
  const otp_image image = otp_image::of(ctrl);
  switch (judge_section(image, otp_map::awb)) {
    case section_status::empty:
      calibration_state.is_wbc = 0;
      calibration_state.otp_error_mask |= OTP_ERR_AWB;
      LOG_SENSOR_ERROR("AWB : empty\n");
      return;
    case section_status::corrupt:
      calibration_state.is_wbc = 0;
      calibration_state.otp_error_mask |= OTP_ERR_AWB;
      LOG_SENSOR_ERROR("s5k3m3_failed: awb data invalid data\n");
      return;
    case section_status::valid:
      break;
  }
  calibration_state.is_wbc = 1;

  const float r_over_g = awb_decode_ratio(image.be16(otp_map::awb_r_over_g));
  LOG_SENSOR_ERROR("AWB : r/g = %f\n", static_cast<double>(r_over_g));
  const float b_over_g = awb_decode_ratio(image.be16(otp_map::awb_b_over_g));
  LOG_SENSOR_ERROR("AWB : b/g = %f\n", static_cast<double>(b_over_g));
  const float gr_over_gb = awb_decode_ratio(image.be16(otp_map::awb_gr_over_gb));
  LOG_SENSOR_ERROR("AWB : gr/gb = %f\n", static_cast<double>(gr_over_gb));
  const float golden_r_over_g = awb_decode_ratio(image.be16(otp_map::awb_golden_r_over_g));
  LOG_SENSOR_ERROR("AWB : golden r/g = %f\n", static_cast<double>(golden_r_over_g));
  const float golden_b_over_g = awb_decode_ratio(image.be16(otp_map::awb_golden_b_over_g));
  LOG_SENSOR_ERROR("AWB : golden b/g = %f\n", static_cast<double>(golden_b_over_g));
  const float golden_gr_over_gb = awb_decode_ratio(image.be16(otp_map::awb_golden_gr_over_gb));
  LOG_SENSOR_ERROR("AWB : golden gr/gb = %f\n", static_cast<double>(golden_gr_over_gb));

  // b/g is tested only when r/g passes; the outcome is that of testing both.
  if (awb_out_of_limit(r_over_g, golden_r_over_g) || awb_out_of_limit(b_over_g, golden_b_over_g)) {
    calibration_state.otp_error_mask |= OTP_ERR_AWB_LIMIT;
    LOG_SENSOR_ERROR("AWB otp is out of  Limit\n");
  }

  for (int i = 0; i < AWB_RATIO_SLOTS; ++i) {
    ctrl->b_over_g[i] = b_over_g;
    ctrl->r_over_g[i] = r_over_g;
  }
  // No decoded ratio is zero, so the reciprocal is always finite.
  const float reciprocal = 1.0f / gr_over_gb;
  ctrl->gr_over_gb = reciprocal;
  LOG_SENSOR_ERROR("Exit\n");
}
