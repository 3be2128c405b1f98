// Byte map of the module's OTP image. Five sections lie back to back, each a
// flag byte (exactly 1 = written), a data area and a big-endian 16-bit
// checksum over the data area. There is no magic, version or overall length:
// each section stands alone. Every 16-bit field is big-endian.
#pragma once

#include <array>
#include <cstdint>

namespace otp_map {

struct section {
  const char* name;
  uint32_t flag;      // flag byte
  uint32_t first;     // first byte of the data area
  uint32_t last;      // last byte of the data area, inclusive
  uint32_t checksum;  // high byte of the stored checksum; the low byte follows

  constexpr uint32_t end() const { return checksum + 2; }  // one past the section
};

inline constexpr section module_info{"module_info", 0, 1, 40, 41};
inline constexpr section awb{"awb", 43, 44, 79, 80};
inline constexpr section af{"af", 82, 83, 102, 103};
inline constexpr section lsc{"lsc", 105, 106, 1873, 1874};
inline constexpr section pdaf{"pdaf", 1876, 1877, 2900, 2901};

// In image order.
inline constexpr std::array<section, 5> sections = {module_info, awb, af, lsc, pdaf};
// In the order the driver runs their handlers (otp/handlers.h).
inline constexpr std::array<section, 5> driver_order = {module_info, awb, lsc, af, pdaf};

// Bytes every handler together reads: offsets 0 .. 2902.
inline constexpr uint32_t image_size = pdaf.end();

// Module information: single bytes.
inline constexpr uint32_t module_id = 1;
inline constexpr uint32_t year = 8;  // logged after the digits "20"
inline constexpr uint32_t month = 9;
inline constexpr uint32_t day = 10;

// White balance: unsigned 16-bit codes.
inline constexpr uint32_t awb_r_over_g = 56;
inline constexpr uint32_t awb_b_over_g = 58;
inline constexpr uint32_t awb_gr_over_gb = 60;
inline constexpr uint32_t awb_golden_r_over_g = 62;
inline constexpr uint32_t awb_golden_b_over_g = 64;
inline constexpr uint32_t awb_golden_gr_over_gb = 66;

// Autofocus: signed 16-bit lens positions (DAC codes).
inline constexpr uint32_t af_infinity = 85;
inline constexpr uint32_t af_macro = 89;
inline constexpr uint32_t af_start = 91;

// The calibration mesh of lens shading and the PDAF gain maps: 13 rows of
// 17 points, stored row by row; its centre is row 6, column 8.
inline constexpr uint32_t mesh_rows = 13;
inline constexpr uint32_t mesh_columns = 17;
inline constexpr uint32_t mesh_points = mesh_rows * mesh_columns;
inline constexpr uint32_t mesh_centre = 6 * mesh_columns + 8;

// Lens shading: four planes of 221 unsigned 16-bit values, R, Gr, Gb, B.
inline constexpr uint32_t lsc_plane_values = mesh_points;
inline constexpr std::array<uint32_t, 4> lsc_planes = {106, 548, 990, 1432};

// PDAF: header, two gain maps of 221 unsigned values, PDCCC header and 48
// signed coefficients; bytes 2869 .. 2900 are checksummed only.
inline constexpr uint32_t pdaf_version = 1877;
inline constexpr uint32_t pdaf_map_width = 1879;
inline constexpr uint32_t pdaf_map_height = 1881;
inline constexpr uint32_t pdaf_map_values = mesh_points;
inline constexpr uint32_t pdaf_left_map = 1883;
inline constexpr uint32_t pdaf_right_map = 2325;
inline constexpr uint32_t pdaf_q_format = 2767;
inline constexpr uint32_t pdaf_pdccc_width = 2769;
inline constexpr uint32_t pdaf_pdccc_height = 2771;
inline constexpr uint32_t pdaf_pdccc_rows = 6;
inline constexpr uint32_t pdaf_pdccc_columns = 8;
inline constexpr uint32_t pdaf_pdccc_values = pdaf_pdccc_rows * pdaf_pdccc_columns;
inline constexpr uint32_t pdaf_pdccc = 2773;

// The sections lie back to back without gaps, starting at 0.
static_assert(sections[0].flag == 0);
static_assert([] {
  for (size_t i = 0; i < sections.size(); ++i) {
    const section& s = sections[i];
    if (s.first != s.flag + 1 || s.checksum != s.last + 1 || s.last < s.first)
      return false;
    if (i + 1 < sections.size() && sections[i + 1].flag != s.end())
      return false;
  }
  return true;
}());
// Fields lie inside their data areas.
static_assert(module_id >= module_info.first && day <= module_info.last);
static_assert(awb_r_over_g >= awb.first && awb_golden_gr_over_gb + 1 <= awb.last);
static_assert(af_infinity >= af.first && af_start + 1 <= af.last);
static_assert(lsc_planes[0] == lsc.first && lsc_planes[3] + 2 * lsc_plane_values == lsc.last + 1);
static_assert(lsc_planes[1] == lsc_planes[0] + 2 * lsc_plane_values);
static_assert(pdaf_version == pdaf.first && pdaf_left_map + 2 * pdaf_map_values == pdaf_right_map);
static_assert(pdaf_right_map + 2 * pdaf_map_values == pdaf_q_format);
static_assert(pdaf_pdccc + 2 * pdaf_pdccc_values <= pdaf.last);
static_assert(image_size == 2903);
static_assert(mesh_points == 221 && pdaf_pdccc_values == 48);

}  // namespace otp_map
