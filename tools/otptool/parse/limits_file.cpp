/*
 * Turns the text of a limits file into bounds held by metric key, giving up at the first thing
 * wrong. The text is parsed with a cap on nesting, then the common groups and those of each
 * station go through one group reader, which checks the names against kMetrics and hands the
 * values to read_bound. Messages name a station's key with its "stations." prefix, while the
 * stored key leaves that out, so that the station's bounds can be laid over the common ones.
 */
#include "parse/limits_file.h"

#include <algorithm>

#include "io/number_text.h"
#include "parse/json_input.h"

namespace otptool {

namespace {

using nlohmann::json;

// Sets either the magnitude or the range, by the type of the value. Equal ends are accepted, so
// [5, 5] passes and [9, 5] is refused.
result<bound> read_bound(const std::string& key, const json& v, bool pair_only) {
  bound b;
  if (v.is_number() && pair_only)
    return failure{key + ": takes a pair [lowest, highest], not " + excerpt(v)};
  if (v.is_number()) {
    const double n = v.get<double>();
    if (!(n >= 0))
      return failure{key + ": a magnitude bound must not be negative, not " + excerpt(v)};
    b.magnitude = n;
  } else if (v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number()) {
    const double lo = v[0].get<double>(), hi = v[1].get<double>();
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

// The groups of bounds in `doc`, each key named after `prefix`; `depth` the
// levels a bound's value lies at, for the message of one nested deeper.
result<limits> read_groups(const json& doc, const std::string& prefix, int depth) {
  limits l;
  for (const auto& group : doc.items()) {
    const bool known_group = std::any_of(kMetrics.begin(), kMetrics.end(), [&](const metric& m) {
      return m.limit && group.key() == section_name(m.section);
    });
    if (!known_group)
      return failure{key_text(prefix + group.key()) + ": unknown key"};
    if (!group.value().is_object())
      return failure{key_text(prefix + group.key()) + ": must be an object of limits"};
    for (const auto& item : group.value().items()) {
      const std::string key = group.key() + "." + item.key();
      const auto m = std::find_if(kMetrics.begin(), kMetrics.end(), [&](const metric& each) {
        return each.limit && limit_key(each) == key;
      });
      if (m == kMetrics.end())
        return failure{key_text(prefix + key) + ": unknown key"};
      const json& v = item.value();
      // The parser's cap allows for a station's bound, so a common one nested too deeply can get
      // past it: in {"lsc": {"falloff_pct": [[30], 85]}} the 30 lies at level 4, within the cap of
      // 5 but beyond the 3 of a common bound.
      const bool nested =
          v.is_object() || (v.is_array() && std::any_of(v.begin(), v.end(), [](const json& each) {
                              return each.is_structured();
                            }));
      if (nested)
        return failure{key_text(prefix + key) + ": nested more than " + std::to_string(depth) +
                       " levels deep"};
      result<bound> b = read_bound(prefix + key, v, m->pair_only);
      if (!b)
        return failure{b.error()};
      l[key] = *b;
    }
  }
  return l;
}

}  // namespace

// A station's bound replaces the common one whole, so a pair may take the place of a magnitude. A
// name not in the map gets the common bounds unchanged.
limits station_limits::of(const std::optional<std::string>& station) const {
  limits l = common;
  if (station) {
    const auto own = stations.find(*station);
    if (own != stations.end()) {
      for (const auto& [key, b] : own->second)
        l[key] = b;
    }
  }
  return l;
}

result<station_limits> read_station_limits(const std::string& json_text) {
  // A number in a station's pair lies at level 5: below stations, the station, the group, the key
  // and the pair.
  const result<json> doc = parse_flat_json(json_text, 5);
  if (!doc)
    return failure{doc.error()};
  if (!doc->is_object())
    return failure{"must be a JSON object of groups (awb, lsc, af, pdaf, stations)"};
  // read_groups would refuse "stations" as an unknown group, so it gets a copy without it.
  json groups = *doc;
  groups.erase("stations");
  result<limits> common = read_groups(groups, "", 3);
  if (!common)
    return failure{common.error()};
  station_limits out{*common, {}};
  if (doc->contains("stations")) {
    const json& stations = (*doc)["stations"];
    if (!stations.is_object())
      return failure{"stations: must be an object of stations, each an object of groups"};
    for (const auto& station : stations.items()) {
      const std::string prefix = "stations." + station.key() + ".";
      if (station.key().empty())
        return failure{"stations: a station's name must not be empty"};
      if (!station.value().is_object())
        return failure{key_text("stations." + station.key()) + ": must be an object of groups"};
      result<limits> own = read_groups(station.value(), prefix, 5);
      if (!own)
        return failure{own.error()};
      out.stations[station.key()] = *own;
    }
  }
  return out;
}

// A bad bound under a station fails this too, though only the common ones are returned.
result<limits> read_limits(const std::string& json_text) {
  result<station_limits> all = read_station_limits(json_text);
  if (!all)
    return failure{all.error()};
  return all->common;
}

}  // namespace otptool
