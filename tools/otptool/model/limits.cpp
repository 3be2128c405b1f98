/*
 * Checks metric values against the user's bounds and words the warnings, looking up each metric's
 * bound by its key and testing it plane by plane.
 */
#include "model/limits.h"

#include <cmath>

#include "io/number_text.h"

namespace otptool {

bool bound::holds(double v) const {
  // Both ends are inclusive: with magnitude 10, -10 holds and 10.5 does not. NaN fails either
  // form.
  if (magnitude)
    return std::fabs(v) <= *magnitude;
  // Without a magnitude the bound must carry a range, which is dereferenced unchecked.
  return range->first <= v && v <= range->second;
}

std::string bound::text() const {
  if (magnitude)
    return "\u00b1" + number_text(*magnitude);
  std::string text = "[";
  text.append(number_text(range->first)).append(", ").append(number_text(range->second));
  return text + "]";
}

std::pair<double, double> bound::interval() const {
  return magnitude ? std::pair{-*magnitude, *magnitude} : *range;
}

std::vector<std::string> limit_warnings(const limits& l, const metric_values& values) {
  std::vector<std::string> out;
  if (l.empty())
    return out;  // no bound, no key to look for
  for (size_t s = 0; s < kSectionCount; ++s) {
    // An unmeasured section earns no warning, not even that its metrics cannot be computed.
    if (!values.measured[s])
      continue;
    for (const metric& m : kMetrics) {
      if (m.section != s || !m.limit)
        continue;
      const std::string key = limit_key(m);
      const auto b = l.find(key);
      if (b == l.end())
        continue;
      // One bound serves all planes, so a metric can earn several warnings.
      for (size_t p = 0; p < planes_of(m); ++p) {
        const std::string which = metric_label(m, p);
        const std::optional<double> v = values.get(m.id, p);
        // A bounded metric that cannot be computed is not within its bound.
        if (!v)
          out.push_back(which + " cannot be computed: " + to_string(values.gap(m.id, p)));
        else if (!b->second.holds(*v))
          out.push_back(which + " " + number_text(*v) + " is outside " + b->second.text());
      }
    }
  }
  return out;
}

}  // namespace otptool
