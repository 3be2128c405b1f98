// PDAF: gain-map header, left and right gain maps and the PDCCC block copied
// into pdaf_gain_block, then dumped from the record. No availability byte:
// its verdict is OTP_ERR_PDAF alone.
#include <string.h>

#include "otp/handlers.h"
#include "otp/section.h"
#include "plugin/calibration_state.h"
#include "plugin/log.h"

namespace {

constexpr int kMapColumns = otp_map::mesh_columns;
constexpr int kMapRows = otp_map::mesh_rows;
constexpr int kPdcccColumns = otp_map::pdaf_pdccc_columns;
constexpr int kPdcccRows = otp_map::pdaf_pdccc_rows;
static_assert(kMapRows * kMapColumns == otp_map::pdaf_map_values);
static_assert(kPdcccRows * kPdcccColumns == otp_map::pdaf_pdccc_values);
static_assert(otp_map::pdaf_map_values <= PDAF_GAIN_MAP_CAPACITY);
static_assert(otp_map::pdaf_pdccc_values <= PDAF_PDCCC_CAPACITY);

}  // namespace

void lumdo_s5k3m3_ondrel_eeprom_format_pdafgain(eeprom_ctrl* ctrl) {
  LOG_SENSOR_DUMP("Enter\n");
  const otp_image image = otp_image::of(ctrl);
  // The flag line comes before the flag is tested, whenever the image holds it.
  if (image.holds(otp_map::pdaf.flag)) {
    LOG_SENSOR_ERROR("xnnn => flag=0x%x\n", unsigned{image.u8(otp_map::pdaf.flag)});
  }
  switch (judge_section(image, otp_map::pdaf)) {
    case section_status::empty:
      calibration_state.otp_error_mask |= OTP_ERR_PDAF;
      LOG_SENSOR_ERROR("pdaf : empty\n");
      return;
    case section_status::corrupt:
      calibration_state.otp_error_mask |= OTP_ERR_PDAF;
      LOG_SENSOR_ERROR("s5k3m3_failed: pdaf data invalid data\n");
      return;
    case section_status::valid:
      break;
  }

  pdaf_gain_block& pdaf = ctrl->pdaf;
  memset(pdaf.Left_GainMap, 0, sizeof pdaf.Left_GainMap);
  memset(pdaf.Right_GainMap, 0, sizeof pdaf.Right_GainMap);
  pdaf.VersionNum = image.be16(otp_map::pdaf_version);
  pdaf.MapWidth = image.be16(otp_map::pdaf_map_width);
  pdaf.MapHeight = image.be16(otp_map::pdaf_map_height);
  // The counts are fixed, whatever MapWidth and MapHeight say.
  for (uint32_t k = 0; k < otp_map::pdaf_map_values; ++k) {
    pdaf.Left_GainMap[k] = image.be16_entry(otp_map::pdaf_left_map, k);
    pdaf.Right_GainMap[k] = image.be16_entry(otp_map::pdaf_right_map, k);
  }
  pdaf.q_format = image.be16(otp_map::pdaf_q_format);
  pdaf.pdccc_width = image.be16(otp_map::pdaf_pdccc_width);
  pdaf.pdccc_height = image.be16(otp_map::pdaf_pdccc_height);
  // Entries from 48 on keep what the host left there.
  for (uint32_t k = 0; k < otp_map::pdaf_pdccc_values; ++k) {
    pdaf.pdccc_values[k] = static_cast<int16_t>(image.be16_entry(otp_map::pdaf_pdccc, k));
  }

  // The dump reads the record back, OffsetX .. RatioY included.
  LOG_SENSOR_DUMP("-------------PDAF GAIN DUMP------------\n");
  LOG_SENSOR_DUMP(
      "s5k3m3_VersionNum: %d, OffsetX %d, OffsetY %d, RatioX %d, RatioY %d,MapWidth %d, "
      "MapHeight %d\n",
      pdaf.VersionNum, pdaf.OffsetX, pdaf.OffsetY, pdaf.RatioX, pdaf.RatioY, pdaf.MapWidth,
      pdaf.MapHeight);
  // Each map as 13 lines of 17 consecutive entries, printed unsigned. The loop
  // stays in this function: every line carries the handler's name.
  const uint16_t* const maps[] = {pdaf.Left_GainMap, pdaf.Right_GainMap};
  for (const uint16_t* map : maps) {
    if (map == pdaf.Left_GainMap) {
      LOG_SENSOR_DUMP("-----------Left_GainMap----------------\n");
    } else {
      LOG_SENSOR_DUMP("-----------Right_GainMap----------------\n");
    }
    for (int row = 0; row < kMapRows; ++row) {
      const uint16_t* v = map + row * kMapColumns;
      LOG_SENSOR_DUMP("%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d\n", v[0],
                      v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12],
                      v[13], v[14], v[15], v[16]);
    }
  }
  LOG_SENSOR_DUMP("-----------PDCCC----------------\n");
  LOG_SENSOR_ERROR("Q Format=%d, Width=%d,height=%d\n", pdaf.q_format, pdaf.pdccc_width,
                   pdaf.pdccc_height);
  for (int row = 0; row < kPdcccRows; ++row) {
    const int16_t* v = pdaf.pdccc_values + row * kPdcccColumns;
    LOG_SENSOR_DUMP("%d, %d, %d, %d, %d, %d, %d, %d,\n", v[0], v[1], v[2], v[3], v[4], v[5], v[6],
                    v[7]);
  }
  LOG_SENSOR_DUMP("Exit\n");
}
