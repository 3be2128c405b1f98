// Lens shading: four colour planes into every light slot of lsc_tables, then
// the planes of slot 2 dumped as 13 x 17 matrices. Also exported by name.
#include "eeprom_lib_descriptor.h"
#include "otp/section.h"
#include "plugin/calibration_state.h"
#include "plugin/log.h"

namespace {

constexpr int kMatrixColumns = otp_map::mesh_columns;
constexpr int kMatrixRows = LSC_MESH_POINTS / kMatrixColumns;
// A remainder in the division would leave the last mesh points out of the dump.
static_assert(kMatrixRows * kMatrixColumns == LSC_MESH_POINTS);

// Logs one plane as 13 lines of 17 consecutive values.
void print_matrix(const float* plane) {
  for (int row = 0; row < kMatrixRows; ++row) {
    const float* v = plane + row * kMatrixColumns;
    // The 17 conversions and arguments are written out by hand, so a change of kMatrixColumns has
    // to be carried into this call as well.
    LOG_SENSOR_ERROR(
        "s5k3m3_matrix:%.3ff, %.3ff, %.3ff, %.3ff, %.3ff, %.3ff, %.3ff, %.3ff, %.3ff, %.3ff, "
        "%.3ff,%.3ff, %.3ff, %.3ff, %.3ff, %.3ff, %.3ff,\n",
        double{v[0]}, double{v[1]}, double{v[2]}, double{v[3]}, double{v[4]}, double{v[5]},
        double{v[6]}, double{v[7]}, double{v[8]}, double{v[9]}, double{v[10]}, double{v[11]},
        double{v[12]}, double{v[13]}, double{v[14]}, double{v[15]}, double{v[16]});
  }
}

}  // namespace

// Fills the lsc_tables of the record and keeps its verdict in calibration_state, not in the
// record's is_lsc word. The section is judged before the first write, so a failed one never leaves
// the tables half filled.
extern "C" void lumdo_s5k3m3_ondrel_eeprom_format_lensshading(eeprom_ctrl* ctrl) {
  LOG_SENSOR_ERROR("Enter\n");
  // Callable directly through the export, so its record is checked here too.
  if (ctrl == nullptr) {
    LOG_SENSOR_ERROR("failed NULL pointer detected ctrl\n");
    return;
  }
  // This return and the one above leave is_lsc and otp_error_mask as they were, whereas an empty
  // or corrupt section clears the first and sets a bit in the second.
  if (ctrl->otp_buffer == nullptr) {
    LOG_SENSOR_ERROR("failed: Buff pointer %p buffer size %d\n",
                     static_cast<const void*>(ctrl->otp_buffer),
                     static_cast<int>(ctrl->otp_num_bytes));
    return;
  }
  const otp_image image = otp_image::of(ctrl);
  switch (judge_section(image, otp_map::lsc)) {
    case section_status::empty:
      calibration_state.is_lsc = 0;
      calibration_state.otp_error_mask |= OTP_ERR_LSC;
      LOG_SENSOR_ERROR("s5k3m3_failed LSC : empty\n");
      return;
    case section_status::corrupt:
      calibration_state.is_lsc = 0;
      calibration_state.otp_error_mask |= OTP_ERR_LSC;
      LOG_SENSOR_ERROR("s5k3m3_failed: lsc data invalid data\n");
      return;
    case section_status::valid:
      break;
  }
  calibration_state.is_lsc = 1;

  // The mesh size is the fixed 221, not a value read from the image.
  for (lsc_mesh_table& slot : ctrl->lsc_tables)
    slot.mesh_size = LSC_MESH_POINTS;
  constexpr auto& planes = otp_map::lsc_planes;
  // Entry k of a plane starts 2 * k bytes into it: for k = 220 the R value comes from bytes 546
  // and 547, just before the Gr plane at 548. The count equals LSC_MESH_POINTS, so k stays inside
  // the gain arrays.
  for (uint32_t k = 0; k < otp_map::lsc_plane_values; ++k) {
    // Unsigned 0 .. 65535, exact in single precision.
    const float r = image.be16_entry(planes[0], k);
    // Codes are converted without scaling: bytes 0x03 0xFF become 1023.0f.
    const float gr = image.be16_entry(planes[1], k);
    const float gb = image.be16_entry(planes[2], k);
    const float b = image.be16_entry(planes[3], k);
    // The image holds a single set of planes, so each light slot gets the same four values.
    for (lsc_mesh_table& slot : ctrl->lsc_tables) {
      slot.r_gain[k] = r;
      slot.gr_gain[k] = gr;
      slot.gb_gain[k] = gb;
      slot.b_gain[k] = b;
    }
  }

  // All four slots are equal; the dump reads slot 2.
  const lsc_mesh_table& shown = ctrl->lsc_tables[2];
  LOG_SENSOR_DUMP("EEPROM: s5k3m3_Single_LSC MESH R MATRIX\n");
  print_matrix(shown.r_gain);
  LOG_SENSOR_DUMP("EEPROM: s5k3m3_Single_LSC MESH GR MATRIX\n");
  print_matrix(shown.gr_gain);
  LOG_SENSOR_DUMP("EEPROM: s5k3m3_Single_LSC MESH GB MATRIX\n");
  print_matrix(shown.gb_gain);
  LOG_SENSOR_DUMP("EEPROM: s5k3m3_Single_LSC MESH B MATRIX\n");
  print_matrix(shown.b_gain);
  LOG_SENSOR_ERROR("Exit\n");
}
