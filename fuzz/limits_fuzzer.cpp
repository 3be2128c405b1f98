// otptool's limits parser (--limits): every input gives limits or one
// message; nothing escapes, and no input crashes, hangs or takes memory
// without bound. Limits it accepts are then applied to metrics.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "model/limits.h"
#include "parse/limits_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const otptool::result<otptool::limits> l =
      otptool::read_limits(std::string(reinterpret_cast<const char*>(data), size));
  if (!l) {
    if (l.error().empty())
      __builtin_trap();  // a message always says what is wrong
    return 0;
  }
  // Every metric measured, with values on both sides of zero, and one that
  // cannot be computed.
  otptool::metric_values m;
  m.measured.fill(true);
  double v = -2;
  for (std::optional<double>& each : m.values) {
    each = v;
    v += 0.75;
  }
  m.set_gap(otptool::metric_id::lsc_falloff, otptool::metric_gap::centre_zero, 1);
  (void)otptool::limit_warnings(*l, m);
  return 0;
}
