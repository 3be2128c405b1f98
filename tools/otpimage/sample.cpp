// The built-in sample: a plausible module, every section valid.
#include "tools/otpimage/sample.h"

namespace otpimage {

namespace sample_detail {

constexpr int kColumns = 17;
constexpr int kRows = 13;

// Squared distance of mesh point k from the mesh centre, 0 at the centre and
// 1 at the corners.
constexpr double radius_squared(uint32_t k) {
  const double x = (static_cast<double>(k % kColumns) - 8.0) / 8.0;
  const double y = (static_cast<double>(k / kColumns) - 6.0) / 6.0;
  return (x * x + y * y) / 2.0;
}

// Relative illumination of a lens: highest at the centre, falling off towards
// the corners (cos^4-like, as a polynomial in r^2).
constexpr uint16_t falloff(uint32_t k, double centre, double fall, double tilt) {
  const double r2 = radius_squared(k);
  const double x = (static_cast<double>(k % kColumns) - 8.0) / 8.0;
  const double v = centre * (1.0 - fall * r2 + 0.18 * fall * r2 * r2) * (1.0 + tilt * x);
  return static_cast<uint16_t>(v + 0.5);
}

constexpr lsc_values sample_lsc() {
  lsc_values v;
  // R falls off most, B a little less, the greens least (lens colour shading).
  constexpr double centre[4] = {1008.0, 1016.0, 1014.0, 1002.0};
  constexpr double fall[4] = {0.62, 0.48, 0.49, 0.57};
  constexpr double tilt[4] = {0.012, 0.004, -0.004, -0.010};
  for (size_t p = 0; p < 4; ++p) {
    for (uint32_t k = 0; k < otp_map::lsc_plane_values; ++k) {
      v.planes[p][k] = falloff(k, centre[p], fall[p], tilt[p]);
    }
  }
  return v;
}

constexpr pdaf_values sample_pdaf() {
  pdaf_values v;
  v.version = 1;
  v.map_width = kColumns;
  v.map_height = kRows;
  for (uint32_t k = 0; k < otp_map::pdaf_map_values; ++k) {
    // Left pixels see more light on the right of the sensor, right pixels on
    // the left; both dim towards the top and bottom edges.
    const double x = (static_cast<double>(k % kColumns) - 8.0) / 8.0;
    const double y = (static_cast<double>(k / kColumns) - 6.0) / 6.0;
    const double edge = 1.0 - 0.08 * y * y;
    v.left[k] = static_cast<uint16_t>(512.0 * (1.0 + 0.22 * x) * edge + 0.5);
    v.right[k] = static_cast<uint16_t>(512.0 * (1.0 - 0.22 * x) * edge + 0.5);
  }
  v.q_format = 10;
  v.pdccc_width = 8;
  v.pdccc_height = 6;
  for (uint32_t k = 0; k < otp_map::pdaf_pdccc_values; ++k) {
    // Defocus conversion coefficients around -600, Q10, varying over the field.
    const int col = static_cast<int>(k % 8) - 4;
    const int row = static_cast<int>(k / 8) - 3;
    v.pdccc[k] = static_cast<int16_t>(-600 + 9 * col * col + 7 * row * row - 3 * col);
  }
  return v;
}

constexpr otp_values make_sample_values() {
  otp_values v;
  v.module_info = {0x2A, 24, 11, 18};  // module 0x2a, made 2024/11/18
  // r/g 0.548, b/g 0.621, gr/gb 1.001; golden 0.557, 0.613, 1.000.
  v.awb = {561, 636, 1025, 570, 628, 1024};
  v.af = {312, 648, 248};  // infinity, macro, start
  v.lsc = sample_lsc();
  v.pdaf = sample_pdaf();
  return v;
}

// Evaluated by the compiler: the image is in the binary as data.
constexpr otp_values kValues = make_sample_values();
constexpr image_bytes kImage = image_writer(kValues).build();

}  // namespace sample_detail

const otp_values& sample_values() {
  return sample_detail::kValues;
}
const image_bytes& sample_image() {
  return sample_detail::kImage;
}

}  // namespace otpimage
