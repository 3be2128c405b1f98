// A self-contained SVG of one image's calibration: a heatmap of each
// lens-shading plane and of both PDAF gain maps (13 rows x 17 columns), each
// with its own colour scale; hovering a cell shows its value.
#pragma once

#include <string>

#include "model/entry_record.h"
#include "model/lot_distributions.h"

namespace otptool {

// How the cells are drawn: each a rectangle showing its value on hover (the
// standalone plot), or each map as one picture of a pixel per cell (for a
// page holding many plots).
enum class plot_cells { rectangles, picture };

// `scale_id` names the colour scale's gradient: several plots in one page
// need one each. `against`: the lot's median maps, each cell's deviation
// from them drawn below the maps.
std::string calibration_svg(const entry_record& r, const std::string& scale_id = "viridis",
                            plot_cells cells = plot_cells::rectangles,
                            const median_maps* against = nullptr);

}  // namespace otptool
