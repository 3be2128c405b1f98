// What a camera engineer measures on a valid section, computed by the tool
// from the image's decoded values and the record, beside the plug-in's
// verdict (which they never change). Every value is rounded to four
// decimals, so each output shows the same number. Definitions and units
// are in the README.
#pragma once

#include <array>
#include <optional>
#include <span>

namespace otptool {

struct image_report;

inline constexpr int kMeshRows = 13;
inline constexpr int kMeshColumns = 17;
inline constexpr size_t kMeshPoints = kMeshRows * kMeshColumns;
inline constexpr size_t kMeshCentre = 6 * kMeshColumns + 8;  // row 6, column 8

struct awb_metrics {
  // (module - golden) / golden, in percent, signed.
  double r_over_g_deviation_pct, b_over_g_deviation_pct, gr_over_gb_deviation_pct;
};

struct plane_metrics {
  double centre;             // the value at row 6, column 8
  double corner_mean;        // the mean of the four corners
  double falloff_pct;        // corner mean / centre, percent; 0 when the centre is 0
  double corner_spread_pct;  // (largest - smallest corner) / corner mean, percent; 0 when 0
};

struct lsc_metrics {
  std::array<plane_metrics, 4> planes;  // R, Gr, Gb, B
  // The largest |ratio / ratio at the centre - 1| over the mesh, percent,
  // of R/G and of B/G with G = (Gr + Gb) / 2; cells where G is 0 are left
  // out; 0 when G is 0 at the centre.
  double colour_shading_r_pct, colour_shading_b_pct;
  double colour_shading_pct;  // the larger of the two
};

struct af_metrics {
  int macro, infinity, start;                       // as stored
  int distance;                                     // macro - infinity
  int record_macro, record_infinity, record_start;  // after margins and limits
};

struct pdaf_metrics {
  // Left / right gain over the map; a cell whose right gain is 0 is left out
  // (and the centre ratio is absent when it is that cell).
  std::optional<double> centre_ratio, min_ratio, max_ratio;
};

struct image_metrics {
  std::optional<awb_metrics> awb;
  std::optional<lsc_metrics> lsc;
  std::optional<af_metrics> af;
  std::optional<pdaf_metrics> pdaf;
};

inline constexpr std::array<const char*, 4> kPlaneNames = {"r", "gr", "gb", "b"};

image_metrics compute_metrics(const image_report& r);

plane_metrics measure_plane(std::span<const float, kMeshPoints> plane);

}  // namespace otptool
