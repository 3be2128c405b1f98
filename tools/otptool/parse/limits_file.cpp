/*
 * Turns the user's limits JSON into a map of bounds keyed "section.metric", or into one failure
 * naming the first thing wrong. The text is parsed, each group name and each key inside it is
 * looked up in kMetrics, and read_bound turns the value into a magnitude or a range. The first
 * failure ends the read, so a caller never gets part of the limits.
 */
#include "parse/limits_file.h"

#include <algorithm>

#include "io/number_text.h"
#include "parse/json_input.h"

namespace otptool {

namespace {

using nlohmann::json;

result<bound> read_bound(const std::string& key, const json& v, bool pair_only) {
  bound b;
  if (v.is_number() && pair_only)
    return failure{key + ": takes a pair [lowest, highest], not " + excerpt(v)};
  if (v.is_number()) {
    const double n = v.get<double>();
    // Written as a negated test so that NaN would be refused too; zero passes.
    if (!(n >= 0))
      return failure{key + ": a magnitude bound must not be negative, not " + excerpt(v)};
    b.magnitude = n;
  } else if (v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number()) {
    const double lo = v[0].get<double>(), hi = v[1].get<double>();
    // Equal ends pass, so [5, 5] is a valid range.
    if (lo > hi) {
      return failure{key + ": lower bound " + number_text(lo) + " is above upper bound " +
                     number_text(hi)};
    }
    b.range = {lo, hi};
  } else {
    return failure{key + ": must be a number or a pair [lowest, highest], not " + excerpt(v)};
  }
  return b;
}

}  // namespace

result<limits> read_limits(const std::string& json_text) {
  // Three levels are what the format needs: the document, a group, and a pair such as [30, 85].
  const result<json> doc = parse_flat_json(json_text, 3);
  if (!doc)
    return failure{doc.error()};
  if (!doc->is_object())
    return failure{"must be a JSON object of groups (awb, lsc, af, pdaf)"};
  limits l;
  for (const auto& group : doc->items()) {
    // A section in which no metric has a limit is refused as unknown.
    const bool known_group = std::any_of(kMetrics.begin(), kMetrics.end(), [&](const metric& m) {
      return m.limit && group.key() == section_name(m.section);
    });
    if (!known_group)
      return failure{key_text(group.key()) + ": unknown key"};
    if (!group.value().is_object())
      return failure{key_text(group.key()) + ": must be an object of limits"};
    for (const auto& item : group.value().items()) {
      const std::string key = group.key() + "." + item.key();
      const auto m = std::find_if(kMetrics.begin(), kMetrics.end(), [&](const metric& each) {
        return each.limit && limit_key(each) == key;
      });
      if (m == kMetrics.end())
        return failure{key_text(key) + ": unknown key"};
      result<bound> b = read_bound(key, item.value(), m->pair_only);
      if (!b)
        return failure{b.error()};
      l[key] = *b;
    }
  }
  return l;
}

}  // namespace otptool
