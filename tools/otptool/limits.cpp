/*
 * Turns the user's limits text into a map from "group.metric" to a bound, and compares an image's
 * metrics with it. read_limits stops at the first problem by throwing limits_error, so a map it
 * returns holds only known keys with checked bounds. limit_warnings then looks up each metric that
 * was measured and collects one line for each value out of bounds.
 */
#include "tools/otptool/limits.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tools/otptool/json_input.h"

namespace otptool {

namespace {

using nlohmann::json;

std::string number(double v) {
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

[[noreturn]] void fail(const std::string& key, const std::string& what) {
  throw limits_error(key + ": " + what);
}

bound read_bound(const std::string& key, const json& v) {
  bound b;
  if (v.is_number()) {
    const double n = v.get<double>();
    // Negated so that a NaN would be refused as well; 0 is allowed, and then only a metric of
    // exactly 0 passes.
    if (!(n >= 0))
      fail(key, "a magnitude bound must not be negative, not " + excerpt(v));
    b.magnitude = n;
  } else if (v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number()) {
    const double lo = v[0].get<double>(), hi = v[1].get<double>();
    // Equal bounds are accepted: [5, 5] holds only 5.
    if (lo > hi)
      fail(key, "lower bound " + number(lo) + " is above upper bound " + number(hi));
    b.range = {lo, hi};
  } else {
    fail(key, "must be a number or a pair [lowest, highest], not " + excerpt(v));
  }
  return b;
}

void check(std::vector<std::string>& out, const limits& l, const char* key, double v,
           const char* which = nullptr) {
  // A metric without a bound passes silently. With a magnitude of 10, a distance of 12.5 gives
  // "af.distance 12.5 is outside ±10".
  const auto b = l.find(key);
  if (b == l.end() || b->second.holds(v))
    return;
  out.push_back(std::string(key) + (which != nullptr ? std::string(" (") + which + ")" : "") + " " +
                number(v) + " is outside " + b->second.text());
}

}  // namespace

// A key added here also needs a check call in limit_warnings, or a file may set it with no effect.
const std::vector<std::string> kLimitKeys = {"awb.r_over_g_deviation_pct",
                                             "awb.b_over_g_deviation_pct",
                                             "awb.gr_over_gb_deviation_pct",
                                             "lsc.falloff_pct",
                                             "lsc.corner_spread_pct",
                                             "lsc.colour_shading_pct",
                                             "af.distance",
                                             "pdaf.centre_ratio"};

bool bound::holds(double v) const {
  // Both kinds of bound include their ends, and a NaN fails either comparison, so it counts as
  // outside.
  if (magnitude)
    return std::fabs(v) <= *magnitude;
  // Without a magnitude the range must be set, as read_bound ensures; a default-constructed bound
  // has neither and must not get here.
  return range->first <= v && v <= range->second;
}

std::string bound::text() const {
  if (magnitude)
    return "\u00b1" + number(*magnitude);
  std::string text = "[";
  text.append(number(range->first)).append(", ").append(number(range->second));
  return text + "]";
}

limits read_limits(const std::string& json_text) {
  std::string error;
  const std::optional<json> doc = parse_flat_json(json_text, 3, error);
  if (!doc)
    throw limits_error(error);
  if (!doc->is_object())
    throw limits_error("must be a JSON object of groups (awb, lsc, af, pdaf)");
  limits l;
  for (const auto& group : doc->items()) {
    if (!group.value().is_object())
      fail(excerpt(group.key()), "must be an object of limits");
    for (const auto& item : group.value().items()) {
      const std::string key = group.key() + "." + item.key();
      if (std::find(kLimitKeys.begin(), kLimitKeys.end(), key) == kLimitKeys.end())
        fail(excerpt(key), "unknown key");
      l[key] = read_bound(key, item.value());
    }
  }
  return l;
}

std::vector<std::string> limit_warnings(const limits& l, const image_metrics& m) {
  std::vector<std::string> out;
  if (m.awb) {
    check(out, l, "awb.r_over_g_deviation_pct", m.awb->r_over_g_deviation_pct);
    check(out, l, "awb.b_over_g_deviation_pct", m.awb->b_over_g_deviation_pct);
    check(out, l, "awb.gr_over_gb_deviation_pct", m.awb->gr_over_gb_deviation_pct);
  }
  if (m.lsc) {
    // Separate loops keep the falloff warnings of all four planes ahead of the corner spread ones.
    for (size_t p = 0; p < 4; ++p)
      check(out, l, "lsc.falloff_pct", m.lsc->planes[p].falloff_pct, kPlaneNames[p]);
    for (size_t p = 0; p < 4; ++p)
      check(out, l, "lsc.corner_spread_pct", m.lsc->planes[p].corner_spread_pct, kPlaneNames[p]);
    check(out, l, "lsc.colour_shading_pct", m.lsc->colour_shading_pct);
  }
  if (m.af)
    check(out, l, "af.distance", m.af->distance);
  // The ratio can be missing even when pdaf was measured; then there is nothing to compare.
  if (m.pdaf && m.pdaf->centre_ratio)
    check(out, l, "pdaf.centre_ratio", *m.pdaf->centre_ratio);
  return out;
}

}  // namespace otptool
