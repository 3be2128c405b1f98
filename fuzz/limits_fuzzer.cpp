// otptool's limits parser (--limits): every input gives limits or one
// limits_error; nothing else escapes, and no input crashes, hangs or takes
// memory without bound. Limits it accepts are then applied to metrics.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/otptool/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const otptool::limits l =
        otptool::read_limits(std::string(reinterpret_cast<const char*>(data), size));
    otptool::image_metrics m;
    m.awb = otptool::awb_metrics{1, -2, 3};
    m.af = otptool::af_metrics{600, 200, 150, 400, 856, 0, 0};
    m.pdaf = otptool::pdaf_metrics{1.0, 0.5, 2.0};
    m.lsc = otptool::lsc_metrics{};
    (void)otptool::limit_warnings(l, m);
  } catch (const otptool::limits_error& e) {
    if (e.what()[0] == '\0')
      __builtin_trap();
  }
  return 0;
}
