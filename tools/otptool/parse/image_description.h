// Images from a JSON description of their section values, as the image
// stores them (codes). Unspecified values come from the built-in sample.
//
// {
//   "size": 2903,                      optional: cut the image to this many bytes
//   "module_info": {"module_id": 42, "year": 24, "month": 11, "day": 18},
//   "awb": {"r_over_g": 561, "b_over_g": 636, "gr_over_gb": 1025,
//           "golden_r_over_g": 570, "golden_b_over_g": 628, "golden_gr_over_gb": 1024},
//   "af": {"infinity": 312, "macro": 648, "start": 248},
//   "lsc": {"r": [221 codes], "gr": [...], "gb": [...], "b": [...]},
//   "pdaf": {"version": 1, "map_width": 17, "map_height": 13, "left": [221], "right": [221],
//            "q_format": 10, "pdccc_width": 8, "pdccc_height": 6, "pdccc": [48 signed]}
// }
//
// A section may instead be "empty" or "corrupt", or carry "state" ("valid",
// "empty", "corrupt") and/or "flag" (0..255) beside its values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/result.h"

namespace otptool {

// The image, or what is wrong with the description: its place and value.
result<std::vector<uint8_t>> image_from_description(const std::string& json_text);

}  // namespace otptool
