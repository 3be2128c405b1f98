// The six maps a module's heatmaps draw, 13 x 17 cells each: the lens
// shading's R, Gr, Gb and B planes and the PDAF left and right gain maps, in
// that order, as the run left them in the host's record. A map is there
// where its section is valid.
#pragma once

#include <array>
#include <cstddef>

#include "otp/otp_map.h"

namespace otptool {

struct calibration_maps {
  static constexpr size_t kMaps = 6, kCells = otp_map::mesh_points;
  std::array<std::array<float, kCells>, kMaps> cells{};
  bool lsc = false, pdaf = false;

  bool has(size_t map) const { return map < 4 ? lsc : pdaf; }
};

inline constexpr std::array<const char*, calibration_maps::kMaps> kMapTitles = {
    "Lens shading R", "Lens shading Gr",    "Lens shading Gb",
    "Lens shading B", "PDAF left gain map", "PDAF right gain map"};

}  // namespace otptool
