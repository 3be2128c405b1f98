// The smallest PNG writer a heatmap needs: 8-bit RGB, no compression (a
// zlib stream of stored blocks), so a 17 x 13 map is under a kilobyte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace otptool {

// `rgb` holds width x height pixels, row by row, three bytes each.
std::string png_rgb(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);

std::string base64(const std::string& bytes);

}  // namespace otptool
