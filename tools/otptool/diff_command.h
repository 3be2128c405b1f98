// `otptool diff A B`: two images compared section by section: each side's
// state, every named field that differs (codes, and white-balance ratios
// decoded), for each map the cells that differ and the largest difference,
// the other bytes that differ as offset ranges, and the lengths. Either side
// may be short, empty or no image of this module: it is compared as far as
// both go.
#pragma once

#include <string>

namespace otptool {

struct diff_options {
  std::string a, b;  // paths; "-" is standard input
  bool json = false;
};

// 0 when the images are identical, 1 when they differ, 2 on bad input.
int run_diff(const diff_options& o);

}  // namespace otptool
