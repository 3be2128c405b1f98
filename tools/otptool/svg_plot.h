// A self-contained SVG of one image's calibration: a heatmap of each
// lens-shading plane and of both PDAF gain maps (13 rows x 17 columns), each
// with its own colour scale; hovering a cell shows its value.
#pragma once

#include <string>

#include "tools/otptool/image_report.h"

namespace otptool {

std::string calibration_svg(const image_report& r);

}  // namespace otptool
