/*
 * Turns each entry's record into running counts for the lot's page and answers questions about
 * them afterwards. add() sends a record to the date, error-bit, section-state, scatter, metric and
 * map tallies, and, for a module that is not ok or has warnings, to the reasons, whose keys come
 * from why_of(). Tallies that could grow with the lot are thinned or dropped at a fixed size. Maps
 * wait in a batch that medians() empties before it reads the cells.
 */
#include "model/lot_distributions.h"

#include <algorithm>
#include <cmath>

#include "io/names.h"
#include "io/printf_string.h"
#include "model/diagnosis.h"
#include "otp/otp_map.h"
#include "plugin/otp_error.h"

namespace otptool {

module_why why_of(const entry_record& r) {
  module_why w;
  // Appends a finding to the text and its key to the list. Either may be empty: a warning kind
  // passes only a key, and a repeated key is kept once, so that a module counts once under it.
  auto add = [&](const std::string& text, const std::string& key) {
    if (!text.empty())
      w.text += (w.text.empty() ? "" : "; ") + text;
    if (!key.empty() && std::find(w.keys.begin(), w.keys.end(), key) == w.keys.end())
      w.keys.push_back(key);
  };
  if (r.status == verdict::unreadable) {
    add(r.error, "unreadable");
    return w;
  }
  if (r.status == verdict::rejected) {
    add(bytes_text(r.bytes) + ": no verdict published", "no verdict published");
    return w;
  }
  // `erased` and `blank` are subsets of `empty`. All sections empty with every flag 0xff reads as
  // an erased chip and with every flag 0x00 as a blank one; a mixture is just "every section
  // empty".
  size_t empty = 0, cut = 0, erased = 0, blank = 0;
  for (size_t s = 0; s < kSectionCount; ++s) {
    empty += r.sections[s] == section_state::empty;
    cut += r.sections[s] == section_state::cut_short;
    erased += r.sections[s] == section_state::empty && r.reasons[s].flag == 0xFF;
    blank += r.sections[s] == section_state::empty && r.reasons[s].flag == 0x00;
  }
  if (empty == kSectionCount) {
    add(erased == kSectionCount  ? "an erased chip: every section's flag is 0xff"
        : blank == kSectionCount ? "a blank chip: every section's flag is 0x00"
                                 : "every section empty",
        "all sections empty");
  } else if (cut > 0) {
    std::string sections;
    for (size_t s = 0; s < kSectionCount; ++s) {
      if (r.sections[s] == section_state::cut_short)
        sections += std::string(sections.empty() ? "" : ", ") + section_name(s);
    }
    add("a short read: " + bytes_text(r.bytes) + " of " + std::to_string(otp_map::image_size) +
            ", " + sections + " cut short",
        "cut short at " + std::to_string(r.bytes));
  }
  // Skipped when every section is empty, as the one finding above already covers them. Cut-short
  // sections get no line here either, having been named together in the short-read text.
  for (size_t s = 0; s < kSectionCount && empty < kSectionCount; ++s) {
    const section_reason& why = r.reasons[s];
    const std::string name = std::string(section_name(s)) + " " + to_string(r.sections[s]);
    if (r.sections[s] == section_state::empty)
      add(name + printf_string(" (flag at %u is 0x%02x)", why.flag_offset, why.flag), name);
    else if (r.sections[s] == section_state::corrupt)
      add(name + printf_string(": computed 0x%04x, stored 0x%04x", why.computed, why.stored), name);
  }
  for (const judgement_finding& f : judgement_findings(r.mask))
    add(f.text, f.key);
  // Its warnings by kind; an ok module's are all there is to say.
  std::string warned;
  for (const char* kind : r.warning_kinds()) {
    warned += (warned.empty() ? "" : ", ") + std::string(kind);
    add("", kind);
  }
  // Warnings reach the text only when nothing else did, though their keys are counted either way.
  if (w.text.empty() && !warned.empty())
    w.text = "warned: " + warned;
  return w;
}

void lot_distributions::add_date(const entry_record& r) {
  if (!r.module) {
    ++undated;
    return;
  }
  // Every date is counted: by day while the days are few enough to hold,
  // and always by month (at most 256 x 256 of them).
  const std::string day = date_text(*r.module);
  const bool ok = r.status == verdict::ok;
  // Once the limit is passed the days are cleared for good. Counting on from an empty map would
  // give later days partial totals that look complete.
  if (!days_dropped) {
    auto& d = days[day];
    ++d.first;
    d.second += ok;
    if (days.size() > kDaysHeld) {
      days.clear();
      days_dropped = true;
    }
  }
  // The first seven characters of "2024-11-18" are its month, "2024-11".
  auto& m = months[day.substr(0, 7)];
  ++m.first;
  m.second += ok;
}

void lot_distributions::add_point(const entry_record& r, bool listed) {
  const std::optional<double> rg = r.metrics.get(metric_id::awb_r_over_g_deviation);
  const std::optional<double> bg = r.metrics.get(metric_id::awb_b_over_g_deviation);
  if (!rg || !bg)
    return;
  // Both totals are raised before the thinning, so they cover every module that has the two
  // deviations, not just the points held.
  ++awb_modules;
  // What the plug-in found, from its bit: a recomputation could differ
  // from it (golden codes of 0, rounding at the bound).
  const bool outside = (r.mask & OTP_ERR_AWB_LIMIT) != 0;
  awb_outside += outside;
  // Thinned alike, whatever they are, so that the share of crosses is the
  // lot's; deterministic: one module in `stride`, halved when full.
  if ((awb_modules - 1) % stride != 0)
    return;
  points.push_back(
      {static_cast<float>(*rg), static_cast<float>(*bg), outside, listed, quoted_name(r.file)});
  // Keeping the even indices matches the doubled stride. At stride 1 the 2001st module overfills
  // the list; modules 1, 3, ... 2001 remain (1001 points), and with stride 2 the next one taken is
  // module 2003.
  if (points.size() > kScatterPoints) {
    size_t kept = 0;
    for (size_t i = 0; i < points.size(); i += 2)
      points[kept++] = std::move(points[i]);
    points.resize(kept);
    stride *= 2;
  }
}

// Counts each key on its own and also the whole combination, joined by "|". The single counts
// overlap when a module has several keys; the combinations don't, which is what
// modules_under_any() relies on.
void lot_distributions::add_reasons(const entry_record& r) {
  std::string set;
  for (const std::string& key : why_of(r).keys) {
    ++why_counts[key];
    set += (set.empty() ? "" : "|") + key;
  }
  if (!key_sets_dropped) {
    ++key_sets[set];
    if (key_sets.size() > kKeySetsHeld) {
      key_sets.clear();
      key_sets_dropped = true;
    }
  }
}

void lot_distributions::add(const entry_record& r) {
  // Modules and yield by production date, every entry counted once.
  add_date(r);
  if (r.judged()) {
    for (size_t b = 0; b < bits.size(); ++b)
      bits[b] += (r.mask >> b) & 1;
    // Raised once per module, however many undefined bits its mask has.
    unknown_bits += (r.mask & ~OTP_ERR_ALL) != 0;
  }
  if (r.status != verdict::unreadable) {
    for (size_t s = 0; s < kSectionCount; ++s)
      ++states[s][static_cast<size_t>(r.sections[s])];
  }
  const bool listed = r.status != verdict::ok || r.warned();
  add_point(r, listed);
  // Each value in single precision, as the page draws it.
  for (const metric& each : kMetrics) {
    // A metric without a value adds nothing, so the number of values may differ from metric to
    // metric.
    for (size_t p = 0; p < planes_of(each); ++p) {
      if (const std::optional<double> v = r.metrics.get(each.id, p))
        values_[static_cast<size_t>(each.id)][p].add(static_cast<float>(*v));
    }
  }
  if (r.maps) {
    pending_maps_.push_back(*r.maps);
    if (pending_maps_.size() == 64)
      add_pending_maps();
  }
  if (listed)
    add_reasons(r);
}

std::vector<std::pair<std::string, size_t>> lot_distributions::reasons_by_count() const {
  std::vector<std::pair<std::string, size_t>> why(why_counts.begin(), why_counts.end());
  // Stable, so reasons with equal counts stay in the map's key order.
  std::stable_sort(why.begin(), why.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return why;
}

std::optional<date_yield> lot_distributions::worst_of(const day_counts& counts) {
  auto yield_of = [](const std::pair<size_t, size_t>& c) {
    return 100.0 * static_cast<double>(c.second) / static_cast<double>(c.first);
  };
  const day_counts::value_type* worst = nullptr;
  for (const auto& day : counts) {
    // The strict comparison keeps the earliest date among equal yields, as the map runs in date
    // order.
    if (day.second.first >= 5 &&
        (worst == nullptr || yield_of(day.second) < yield_of(worst->second)))
      worst = &day;
  }
  if (worst == nullptr)
    return std::nullopt;
  // Wilson's score interval at 95 %: it stays inside 0..100 % and holds
  // its coverage for the few modules a day may have.
  const double n = static_cast<double>(worst->second.first);
  const double p = static_cast<double>(worst->second.second) / n, z = 1.959964, z2 = z * z;
  // For 4 ok of 5 the yield is 80 %, the centre about 0.670 and the half width about 0.294, which
  // gives roughly 37.6 to 96.4 %.
  const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
  const double half = z * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / (1 + z2 / n);
  return date_yield{worst->first,
                    worst->second.first,
                    worst->second.second,
                    yield_of(worst->second),
                    100 * std::max(0.0, centre - half),
                    100 * std::min(1.0, centre + half)};
}

std::optional<size_t> lot_distributions::modules_under_any(
    const std::vector<std::string>& keys) const {
  if (key_sets_dropped)
    return std::nullopt;
  size_t n = 0;
  for (const auto& [set, count] : key_sets) {
    // The added bars make a key match only as a whole: "cut short at 150" is not found in "|cut
    // short at 1500|".
    const std::string bounded = "|" + set + "|";
    for (const std::string& key : keys) {
      if (bounded.find("|" + key + "|") != std::string::npos) {
        n += count;
        // A combination holding several of the keys is added once, so its modules are not counted
        // twice.
        break;
      }
    }
  }
  return n;
}

// Const because medians() calls it, yet it changes the mutable counts and empties the batch. Cells
// lie map after map, cell k of a map at map * kCells + k.
void lot_distributions::add_pending_maps() const {
  for (size_t map = 0; map < calibration_maps::kMaps; ++map) {
    for (size_t k = 0; k < calibration_maps::kCells; ++k) {
      cell_counts& cell = map_cells_[map * calibration_maps::kCells + k];
      for (const calibration_maps& m : pending_maps_) {
        if (m.has(map))
          cell.add(m.cells[map][k]);
      }
    }
  }
  pending_maps_.clear();
}

median_maps lot_distributions::medians() const {
  // Up to 63 modules may still be waiting, and the medians would miss them without this.
  add_pending_maps();
  median_maps m;
  for (size_t map = 0; map < calibration_maps::kMaps; ++map) {
    const cell_counts* cell = &map_cells_[map * calibration_maps::kCells];
    // A module with a map adds one value to each of its cells, so the first cell's size is the
    // number of modules for the whole map.
    m.modules[map] = cell->size();
    if (cell->empty())
      continue;
    for (size_t k = 0; k < calibration_maps::kCells; ++k) {
      m.cells[map].push_back(cell[k].median());
      const int g = cell[k].grouped();
      // Keeps the smallest non-zero figure over all cells, that is the coarsest grouping; 0 means
      // that no cell was grouped.
      if (g != 0 && (m.grouped == 0 || g < m.grouped))
        m.grouped = g;
    }
  }
  return m;
}

}  // namespace otptool
