/*
 * Turns a judged lot's summary into the HTML sections of its page, each function returning one
 * string that runs from its section tag to the closing one. lot_page::head() joins these strings
 * and builds its index by searching them for their section ids, so an id changed here must change
 * there too. Counts, days and metric values come from the summary's distributions, and the user's
 * limits are passed in beside them to be worded and marked on the histograms. Ids tie the pieces
 * together: a capability row links to a histogram that is drawn either under Distributions or
 * below the capability table. Nothing is kept between calls, and empty data gives a sentence in
 * place of a table or chart.
 */
#include "report/page_sections.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "io/names.h"
#include "io/number_text.h"
#include "io/printf_string.h"
#include "otp/afdata.h"
#include "otp/wbdata.h"
#include "plugin/otp_error.h"
#include "report/page.h"
#include "report/plots.h"

namespace otptool {

namespace {

// The plug-in's focus range test accepts these distances.
constexpr double kAfRangeLow = af_distance_first, kAfRangeHigh = af_distance_last;

std::string bound_text(const limits& l, const char* key) {
  return limit_wording(l, key);
}

// Whether the bound of the limit `key` is an upper limit only.
bool upper_only(const std::string& key, const bound& b) {
  // The key alone does not tell: some metric with this key must say that this bound is an upper
  // limit only for it. A key that matches no metric gives false, and its bound is then treated as
  // two-sided.
  return std::any_of(kMetrics.begin(), kMetrics.end(), [&](const metric& m) {
    return limit_key(m) == key && upper_limit_only(m, b);
  });
}

std::vector<marker> limit_markers(const limits& l, const char* key) {
  std::vector<marker> m;
  const auto b = l.find(key);
  // A metric without a limit gives no markers, so callers can pass the result on without asking
  // first.
  if (b == l.end())
    return m;
  // An upper-only bound still has a low end in its interval, but that end is no limit and gets no
  // marker; a two-sided one gets both.
  const auto [lo, hi] = b->second.interval();
  if (!upper_only(key, b->second))
    m.push_back({lo, "limit", kOrange, true});
  m.push_back({hi, "limit", kOrange, true});
  return m;
}

// The figure of Distributions that draws a metric's plane, if one does.
const char* distribution_figure(const metric& m, size_t plane) {
  // These ids must stay equal to the ones distributions_section() builds from "hist-falloff-" and
  // the plane's name, or the capability table's links lead nowhere. The order is that of the plane
  // index.
  static constexpr std::array<const char*, 4> kFalloff = {"hist-falloff-r", "hist-falloff-gr",
                                                          "hist-falloff-gb", "hist-falloff-b"};
  switch (m.id) {
    case metric_id::af_distance:
      return "hist-af";
    case metric_id::lsc_falloff:
      return kFalloff[plane];
    case metric_id::lsc_colour_shading:
      return "hist-colour";
    case metric_id::pdaf_centre_ratio:
      return "hist-pdaf";
    default:
      // No figure here means that capability_section() draws the metric's histogram itself, when
      // it has a limit.
      return nullptr;
  }
}

// The id of the histogram a capability row (a limit key and a plane, "" for
// none) links to.
std::string capability_figure(const std::string& key, const std::string& plane_name) {
  for (const metric& m : kMetrics) {
    if (limit_key(m) != key)
      continue;
    // The plane's name is turned back into its index, which picks among the fall-off figures. A
    // metric that is not per plane stays at 0.
    size_t plane = 0;
    while (m.per_plane && plane < kPlaneNames.size() && plane_name != kPlaneNames[plane])
      ++plane;
    if (const char* id = distribution_figure(m, plane))
      return id;
  }
  // For key "x.y" and plane "gr" this gives "hist-cap-x-y-gr". The dots go because in a CSS
  // selector a dot would start a class name.
  std::string id = "hist-cap-" + key + (plane_name.empty() ? "" : "-" + plane_name);
  std::replace(id.begin(), id.end(), '.', '-');
  return id;
}

}  // namespace

std::string limit_wording(const limits& bounds, const std::string& key) {
  const auto b = bounds.find(key);
  // An absent limit is worded as "", which callers test to leave out their sentence about it.
  if (b == bounds.end())
    return "";
  // The magnitude is read without a check, so upper_limit_only() may hold only for a bound that
  // has one.
  return upper_only(key, b->second) ? "at most " + number_text(*b->second.magnitude)
                                    : b->second.text();
}

// The counts.
std::string lot_section(const lot_summary& t) {
  std::string h;
  // The 0 is not shown for a lot with no image, whose card has words instead. The colour is chosen
  // from this unrounded figure while the card prints one decimal: 97.96 reads "98.0 %" and is
  // still middling.
  const double yield = t.yield_pct().value_or(0);
  h += "<section id=\"lot\"><h2>The lot</h2><div class=\"cards\">";
  // Label and value go into the HTML unescaped, which holds as long as callers pass fixed text and
  // numbers.
  auto card = [&](const char* label, const std::string& value, const char* cls, const char* id) {
    h += std::string("<div class=\"card ") + cls + "\" id=\"" + id + "\"><b>" + value + "</b>" +
         label + "</div>";
  };
  card("entries", std::to_string(t.entries), "", "count-entries");
  card("images", std::to_string(t.images()), "", "count-images");
  card("ok", std::to_string(t.ok), "ok", "count-ok");
  // The count of failures is coloured only when there are some: 0 gets the class "none", 1 or more
  // "bad". The rejected and unreadable cards follow the same rule.
  card("fail", std::to_string(t.fail), t.fail ? "bad" : "none", "count-fail");
  card("rejected", std::to_string(t.rejected), t.rejected ? "bad" : "none", "count-rejected");
  card("unreadable", std::to_string(t.unreadable), t.unreadable ? "bad" : "none",
       "count-unreadable");
  card("with warnings", std::to_string(t.warned), "", "count-warned");
  // The yield's colour by band: at least 98 % ok, at least 90 % middling,
  // below that bad.
  if (t.images() == 0)
    card("yield (ok / entries)", t.entries == 0 ? "n/a" : "no image read", "none", "yield");
  else
    card("yield (ok / entries)", printf_string("%.1f %%", yield),
         yield >= 98   ? "ok"
         : yield >= 90 ? "middling"
                       : "bad",
         "yield");
  h += "</div></section>\n";

  return h;
}

// Failures by error bit, and the sections' states.
namespace {

// Failures by error bit: a bar each, which filters the table.
std::string bits_figure(const lot_distributions& d) {
  constexpr int kW = 560, kRow = 28, kLeft = 220, kRight = 50;
  // At least 1, because the bars' widths are divided by it and a lot without failures has only
  // zeros.
  const size_t most = std::max<size_t>(1, *std::max_element(d.bits.begin(), d.bits.end()));
  std::string svg = printf_string(
      "<svg class=\"plot\" viewBox=\"0 0 %d %d\" role=\"group\" aria-label=\"", kW, kRow * 7 + 36);
  // Strictly greater, so on a tie the lowest bit is the one named. With all counts zero it stays
  // at bit 0, whose zero count then selects the caption that no bit is set.
  size_t top_bit = 0;
  for (size_t b = 0; b < d.bits.size(); ++b)
    top_bit = d.bits[b] > d.bits[top_bit] ? b : top_bit;
  const std::string caption =
      d.bits[top_bit] == 0
          ? std::string("No module has an error bit set.")
          : std::string("Most frequent: ") + otp_error_bit_names[top_bit] + " in " +
                std::to_string(d.bits[top_bit]) + " modules. " +
                [&] {
                  // Every bit is listed, those with a zero count too, so the caption tells in
                  // words all that the bars show.
                  std::string all;
                  for (size_t b = 0; b < d.bits.size(); ++b)
                    all += std::string(b ? ", " : "") + otp_error_bit_names[b] + " " +
                           std::to_string(d.bits[b]);
                  return all;
                }() +
                (d.unknown_bits ? printf_string("; %zu with unknown bits", d.unknown_bits) : "") +
                ".";
  svg += xml_text(caption) + "\">";
  for (size_t b = 0; b < d.bits.size(); ++b) {
    const int y = 8 + static_cast<int>(b) * kRow;
    // The most frequent bit fills the 290 units left between the margins (560 - 220 - 50), and one
    // half as frequent gets 145. A count too small to see is widened to 1 unit below, while a zero
    // count keeps no bar. The label's hex number is the bit's mask: bit 3 reads 0x08.
    const double w = (kW - kLeft - kRight) * static_cast<double>(d.bits[b]) / most;
    // Each bar filters the table to the modules with its bit.
    svg +=
        printf_string(
            "<g class=\"filter\" data-bit=\"%s\" role=\"button\" tabindex=\"0\" "
            "aria-label=\"list the modules with %s\">",
            otp_error_bit_names[b], otp_error_bit_names[b]) +
        printf_string("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s (0x%02x)</text>", kLeft - 8,
                      y + 17, otp_error_bit_names[b], 1u << b) +
        printf_string("<rect x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"20\" fill=\"%s\"/>", kLeft,
                      y + 2, std::max(w, d.bits[b] ? 1.0 : 0.0), kVermillion) +
        printf_string("<text x=\"%.1f\" y=\"%d\">%zu</text></g>", kLeft + w + 6, y + 17, d.bits[b]);
  }
  svg += printf_string("<text x=\"%d\" y=\"%d\" class=\"axis\">modules with the bit set</text>",
                       kLeft, kRow * 7 + 30) +
         "</svg>";
  return figure("bits", "Failures by error bit", svg, caption);
}

}  // namespace

std::string failures_section(const lot_distributions& d) {
  std::string h;
  h += "<section id=\"failures\"><h2>Failures</h2><div class=\"grid\">";
  {
    // Why modules failed, most frequent first; each entry filters the table.
    const std::vector<std::pair<std::string, size_t>> why = d.reasons_by_count();
    // Built even when there are no reasons; the figure below then shows its sentence in place of
    // the empty list.
    std::string list = "<ul id=\"why-summary\">";
    for (const auto& [key, count] : why) {
      list += "<li><button type=\"button\" data-why=\"" + xml_text(key) + "\">" + xml_text(key) +
              ": " + std::to_string(count) + "</button></li>";
    }
    list += "</ul>";
    h += "<figure id=\"why\"><h3>Why modules need a look</h3>" +
         (why.empty()
              ? std::string(
                    "<p>No module failed, was rejected, went unread or was warned about.</p>")
              : list) +
         "<p class=\"note\" id=\"why-scope\" role=\"status\" hidden></p>"
         "<figcaption>Modules by section and reason, and the warned ones by the kind of their "
         "warnings (a module may count under several); choose one to list its modules in the "
         "table below.</figcaption></figure>";
  }
  h += bits_figure(d);
  {
    std::string t =
        "<table id=\"states\" aria-label=\"Each section's states over the lot\"><thead><tr><th>"
        "section</th>";
    for (size_t k = 0; k < kSectionStates; ++k)
      t += std::string("<th>") + to_string(static_cast<section_state>(k)) + "</th>";
    t += "</tr></thead><tbody>";
    // Row s and column k index d.states directly, so the header above and the cells here must run
    // through the states in the same order.
    for (size_t s = 0; s < kSectionCount; ++s) {
      t += std::string("<tr><th>") + section_name(s) + "</th>";
      for (size_t k = 0; k < kSectionStates; ++k)
        t += "<td class=\"n\">" + std::to_string(d.states[s][k]) + "</td>";
      t += "</tr>";
    }
    t += "</tbody></table>";
    h += "<figure id=\"sections\"><h3>Sections across the lot</h3>" + t +
         "<figcaption>Each section's state as the plug-in judged it, in modules (unreadable "
         "entries have none).</figcaption></figure>";
  }
  h += "</div></section>\n";

  return h;
}

// The histograms.
std::string distributions_section(const lot_distributions& d, const limits& bounds) {
  std::string h;
  h += "<section id=\"distributions\"><h2>Distributions</h2><div class=\"grid\">";
  // Begins with a space because it is appended to the end of another sentence or caption.
  auto yours = [&](const char* key) {
    const std::string limit = bound_text(bounds, key);
    return limit.empty() ? "" : " Your limit: " + limit + ".";
  };
  {
    // The plug-in's own range is marked in grey first and the user's limits are added after it, so
    // both can be compared with the same bars.
    histogram_chart af{"hist-af",
                       "Autofocus distance (macro \u2212 infinity)",
                       "distance (DAC codes)",
                       "DAC codes",
                       {{kAfRangeLow, "range test", kGrey}, {kAfRangeHigh, "range test", kGrey}},
                       " The plug-in's range test accepts " + std::to_string(af_distance_first) +
                           " to " + std::to_string(af_distance_last) + "." + yours("af.distance"),
                       true};
    for (const marker& m : limit_markers(bounds, "af.distance"))
      af.bounds.push_back(m);
    // metric_label() also supplies the names under which detail_keys() in page.cpp lists a
    // module's values.
    af.metric = metric_label(metric_id::af_distance);
    h += histogram_figure(af, d.values(metric_id::af_distance));
  }
  // The table shows a per-plane metric's R plane.
  for (size_t p = 0; p < 4; ++p) {
    // The four planes share one limit key, so each histogram carries the same markers and the same
    // wording, and only the values and the label differ by plane.
    h +=
        histogram_figure({std::string("hist-falloff-") + kPlaneNames[p],
                          std::string("Lens-shading fall-off, ") + kPlaneLabels[p] + " plane",
                          "corner mean / centre (%)", "%", limit_markers(bounds, "lsc.falloff_pct"),
                          yours("lsc.falloff_pct"), false, metric_label(metric_id::lsc_falloff, p)},
                         d.values(metric_id::lsc_falloff, p));
  }
  h += histogram_figure(
      {"hist-colour", "Colour shading", "largest R/G or B/G deviation from the centre (%)", "%",
       limit_markers(bounds, "lsc.colour_shading_pct"), yours("lsc.colour_shading_pct"), false,
       metric_label(metric_id::lsc_colour_shading)},
      d.values(metric_id::lsc_colour_shading));
  // The unit is empty because the value is a ratio.
  h += histogram_figure(
      {"hist-pdaf", "PDAF left/right gain at the centre", "left / right gain (ratio)", "",
       limit_markers(bounds, "pdaf.centre_ratio"), yours("pdaf.centre_ratio"), false,
       metric_label(metric_id::pdaf_centre_ratio)},
      d.values(metric_id::pdaf_centre_ratio));
  h += "</div></section>\n";

  return h;
}

// How capable the line is against the user's limits: the totals' figures,
// each row linked to its histogram.
std::string capability_section(const lot_summary& t, const limits& bounds) {
  // Read without a check, even when no limits were given: the summary must have been made with its
  // distributions, as head() also requires.
  const lot_distributions& d = *t.distributions;
  std::string h = "<section id=\"capability\"><h2>Process capability</h2>";
  if (t.capability.empty()) {
    // The section is still returned, with a sentence in it, so the page's index keeps its entry
    // for it.
    return h +
           "<p>No limits were given (<code>--limits FILE.json</code>), so there is nothing to "
           "judge the line by.</p></section>\n";
  }
  h += "<div class=\"table-scroll\"><table id=\"capability-table\" aria-label=\"Process "
       "capability of each limited metric\"><thead><tr><th>metric</th>"
       "<th>limits</th><th>modules</th><th>mean</th><th>sd</th><th>Cp</th><th>Cpk</th>"
       "<th>Cp 95 %</th><th>Cpk 95 %</th><th>below</th><th>above</th></tr></thead><tbody>";
  auto cell = [](const std::optional<double>& v) {
    return v ? "<td class=\"n\">" + number_text(*v) + "</td>"
             : std::string("<td class=\"n na\">n/a</td>");
  };
  // An interval needs both ends; with one missing the cell reads n/a, not half a range.
  auto interval = [](const std::optional<double>& low, const std::optional<double>& high) {
    return low && high
               ? "<td class=\"n\">" + number_text(*low) + " to " + number_text(*high) + "</td>"
               : std::string("<td class=\"n na\">n/a</td>");
  };
  // An example of the figures: with limits 10 to 20, mean 13 and sd 1, Cp is 10 / 6 = 1.67 but Cpk
  // is 3 / 3 = 1, so the row is marked weak although the spread alone would fit. A Cpk that is not
  // computed is n/a and not weak.
  for (const capability_row& c : t.capability) {
    const std::string name = c.label();
    const std::string range = limit_wording(bounds, c.metric);
    // Below 1.33 the line makes modules near or beyond a limit.
    const bool weak = c.cpk && *c.cpk < 1.33;
    // The link takes the row's metric and plane through capability_figure(), the same call that
    // names the histograms drawn further down, so the two agree. A metric with no lower limit
    // shows a dash under "below", since a 0 would suggest that one was checked.
    h += "<tr data-metric=\"" + xml_text(name) + "\"><th><a href=\"#" +
         capability_figure(c.metric, c.plane) + "\">" + xml_text(name) + "</a></th><td>" +
         xml_text(range) + "</td><td class=\"n\">" + std::to_string(c.modules) +
         (c.not_computed ? printf_string(" (+%zu n/a)", c.not_computed) : std::string()) + "</td>" +
         cell(c.mean) + cell(c.sd) + cell(c.cp) +
         (weak ? "<td class=\"n weak\">" + number_text(*c.cpk) + "</td>" : cell(c.cpk)) +
         interval(c.cp_low, c.cp_high) + interval(c.cpk_low, c.cpk_high) +
         (c.lower ? "<td class=\"n\">" + std::to_string(c.below) + "</td>"
                  : std::string("<td class=\"n na\">\u2013</td>")) +
         "<td class=\"n\">" + std::to_string(c.above) + "</td></tr>";
  }
  h += "</tbody></table></div><p class=\"note\">Over the modules whose section is valid; sd is the "
       "sample standard deviation; Cp = (upper \u2212 lower) / 6 sd, Cpk = the nearer limit's "
       "distance from the mean / 3 sd (an upper limit only has Cpk alone); n/a where it cannot be "
       "computed (fewer than two modules, or no spread). A Cpk below 1.33 is shown in "
       "<span class=\"weak\">this colour</span>. The 95 % intervals say how far the true "
       "figures may lie from these (Cp's from the chi-square of n − 1 degrees of freedom, "
       "Cpk's by Bissell's approximation): a few dozen modules give a wide one.</p>";
  // The bounded metrics whose histograms Distributions does not draw get
  // theirs beside the table.
  std::string bounded;
  for (const metric& m : kMetrics) {
    // Asking for plane 0 is enough: distribution_figure() either has a figure for every plane of a
    // metric or for none.
    if (!m.limit || !bounds.contains(limit_key(m)) || distribution_figure(m, 0) != nullptr)
      continue;
    const std::string key = limit_key(m);
    for (size_t p = 0; p < planes_of(m); ++p) {
      // Empty for a metric without planes, so that the id has no plane suffix.
      const std::string plane = m.per_plane ? kPlaneNames[p] : "";
      const std::string name = metric_label(m, p);
      // The unit is put in brackets after the name only when it is not an empty string; a null
      // unit is not allowed here.
      bounded += histogram_figure(
          {capability_figure(key, plane), name,
           name + (*m.unit ? std::string(" (") + m.unit + ")" : ""), m.unit,
           limit_markers(bounds, key.c_str()),
           " Your limit: " + bound_text(bounds, key.c_str()) + ".", m.integer, name},
          d.values(m.id, p));
    }
  }
  // Without this test an empty grid would follow the table whenever all limited metrics are drawn
  // under Distributions.
  if (!bounded.empty())
    h += "<div class=\"grid\">" + bounded + "</div>";
  return h + "</section>\n";
}

using counts_map = lot_distributions::day_counts;

// The pair is modules first, then how many of them are ok: {40, 38} gives 95. The first must not
// be zero.
double yield_of(const std::pair<size_t, size_t>& c) {
  return 100.0 * static_cast<double>(c.second) / static_cast<double>(c.first);
}

// The bars the dates are drawn in: one a day where they fit, else one a
// month, else one a year.
struct date_bars {
  counts_map years;
  const counts_map* bars;
  const char* unit;
  bool by_day;
};

date_bars bars_of(const lot_distributions& d) {
  date_bars out;
  // The first four characters of a month's key are its year. November 2026 with 10 modules, 9 ok,
  // and December with 20, 18 ok, add up to 30 and 27 for 2026.
  for (const auto& [month, c] : d.months) {
    auto& y = out.years[month.substr(0, 4)];
    y.first += c.first;
    y.second += c.second;
  }
  // Once days were dropped the daily counts are incomplete, so they are not drawn however few are
  // held. With all days held, 1200 of them in 40 months are over kReportDays and are drawn by
  // month.
  out.by_day = !d.days_dropped && d.days.size() <= kReportDays;
  const bool by_month = !out.by_day && d.months.size() <= kReportDays;
  out.bars = out.by_day ? &d.days : by_month ? &d.months : &out.years;
  out.unit = out.by_day ? "date" : by_month ? "month" : "year";
  return out;
}

// The caption: how the dates are drawn, the worst day of those with at
// least 5 modules (fewer say little) of every day counted, or the worst of
// the bars where the days were too many to hold; the undated entries.
std::string dates_caption(const lot_distributions& d, const date_bars& b) {
  const counts_map& bars = *b.bars;
  // The worst day is sought among the days even when the chart draws months, as long as every day
  // is held.
  const counts_map& judged = d.days_dropped ? bars : d.days;
  const std::pair<const std::string, std::pair<size_t, size_t>>* worst = nullptr;
  for (const auto& day : judged) {
    // A day with 4 modules is passed over even at 0 %. On equal yields the first one met stays.
    if (day.second.first >= 5 &&
        (worst == nullptr || yield_of(day.second) < yield_of(worst->second)))
      worst = &day;
  }
  // Names what was judged, which can differ from the bars' unit: a chart by month may still report
  // its worst date.
  const char* worst_unit = d.days_dropped ? b.unit : "date";
  std::string caption =
      b.by_day
          ? printf_string("%zu production %s", bars.size(), bars.size() == 1 ? "date" : "dates")
      : d.days_dropped ? printf_string("More than %zu production dates, drawn by %s (%zu %ss)",
                                       kDaysHeld, b.unit, bars.size(), b.unit)
                       : printf_string("%zu production dates, drawn by %s (%zu %ss)", d.days.size(),
                                       b.unit, bars.size(), b.unit);
  // If even the lowest yield is full, all the others are too. The counts are compared, not the
  // percentages, so no rounding enters.
  if (worst != nullptr && worst->second.second == worst->second.first)
    caption += printf_string("; every %s with 5 modules or more at 100 %% yield", worst_unit);
  else if (worst != nullptr)
    caption += printf_string(
        "; the lowest yield, of the %ss with 5 modules or more: %s, %.1f %% of %zu", worst_unit,
        worst->first.c_str(), yield_of(worst->second), worst->second.first);
  caption += ".";
  if (d.undated > 0)
    caption += printf_string(
        " %zu %s no readable date (module information not valid, or the entry unread).", d.undated,
        d.undated == 1 ? "entry has" : "entries have");
  return caption;
}

// The bars, ok under not ok, and the yield's line over them.
std::string date_bars_svg(const counts_map& bars, const std::string& caption) {
  constexpr int kH = 300, kLeft = 60, kRight = 50, kTop = 40, kBottom = 74;
  // Ten dates get 65 units each, two are held to 160 and a thousand to 3. The bars must not be
  // empty, since their number divides; dates_section() returns early when no month is held.
  const int slot = std::clamp(650 / static_cast<int>(bars.size()), 3, 160);
  // The drawing widens once the slots no longer fit: a thousand bars need 60 + 50 + 3000 = 3110
  // units.
  const int kW = std::max(760, kLeft + kRight + slot * static_cast<int>(bars.size()));
  size_t most = 1;
  for (const auto& day : bars)
    most = std::max(most, day.second.first);
  // The low end of the values lies at the larger y because SVG counts downwards. Both axes span
  // the same height, so a yield of 100 % is level with the top of the tallest bar.
  const axis y{0, static_cast<double>(most), kH - kBottom, kTop};
  const axis yield{0, 100, kH - kBottom, kTop};
  std::string svg =
      printf_string("<svg class=\"plot\" viewBox=\"0 0 %d %d\" role=\"group\" aria-label=\"", kW,
                    kH) +
      xml_text(caption) + "\">";
  int i = 0;
  std::string line, dots;
  for (const auto& [date, counts] : bars) {
    const auto [modules, ok] = counts;
    // The bar is centred in its slot: a slot of 65 holds a bar of 48 with 8.5 on each side, and
    // the narrowest slot of 3 a bar of 2.
    const double w = std::clamp(slot - 2, 2, 48), x0 = kLeft + slot * i + (slot - w) / 2;
    // The ok part runs from the base up to mid and the rest from mid to top. With 40 modules in
    // the tallest bar and 30 of them ok, top is 40 and mid 86.5, which makes the parts 139.5 and
    // 46.5 high.
    const double top = y.at(static_cast<double>(modules)), mid = y.at(static_cast<double>(ok));
    const std::string tip =
        "<title>" + xml_text(date) +
        printf_string(": %zu modules, %zu ok, yield %.1f %%", modules, ok, yield_of(counts)) +
        "</title>";
    svg += "<g class=\"filter\" data-date=\"" + xml_text(date) +
           "\" role=\"button\" tabindex=\"0\" aria-label=\"" +
           xml_text("list the modules made on " + date +
                    printf_string(" (%zu modules, yield %.1f %%)", modules, yield_of(counts))) +
           "\">" +
           printf_string("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>",
                         x0, mid, w, y.at(0) - mid, kBlue) +
           printf_string("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>",
                         x0, top, w, mid - top, kVermillion) +
           tip + "</g>";
    // The path must open with M, so only the first point gets it. Line and dots are gathered apart
    // and added after the loop, because SVG paints later elements over earlier ones and the bars
    // would cover them.
    line += printf_string("%s%.1f %.1f", i ? " L" : "M", x0 + w / 2, yield.at(yield_of(counts)));
    dots += printf_string("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" fill=\"#222\"/>", x0 + w / 2,
                          yield.at(yield_of(counts)));
    // Above 16 bars only each nth is labelled, n being the count divided by 16 and rounded up: 40
    // bars give 3, so 14 labels. That keeps the slanted dates from running into each other.
    if (bars.size() <= 16 || i % static_cast<int>((bars.size() + 15) / 16) == 0)
      svg +=
          printf_string("<text transform=\"translate(%.1f,%d) rotate(-45)\" text-anchor=\"end\">",
                        x0 + w / 2, kH - kBottom + 14) +
          xml_text(date) + "</text>";
    ++i;
  }
  svg += "<path d=\"" + line + "\" fill=\"none\" stroke=\"#222\" stroke-width=\"1.5\"/>" + dots;
  svg += printf_string("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" class=\"frame\"/>", kLeft,
                       kH - kBottom, kW - kRight, kH - kBottom);
  svg += ticks(y, false, kLeft, "modules", 14, true);
  // The yield's scale is written by hand at the right edge; the 4 added to y brings the text's
  // baseline down so that it sits about level with its value.
  for (int v : {0, 50, 100}) {
    svg += printf_string("<text x=\"%d\" y=\"%.1f\">%d %%</text>", kW - kRight + 6, yield.at(v) + 4,
                         v);
  }
  svg += printf_string(
      "<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"10\" fill=\"%s\"/><text x=\"%d\" "
      "y=\"%d\">ok</text>"
      "<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"10\" fill=\"%s\"/><text x=\"%d\" y=\"%d\">not "
      "ok</text>"
      "<path d=\"M%d %dh14\" stroke=\"#222\" stroke-width=\"1.5\"/><text x=\"%d\" y=\"%d\">yield "
      "(right axis)</text>",
      kLeft + 10, 8, kBlue, kLeft + 24, 17, kLeft + 60, 8, kVermillion, kLeft + 74, 17, kLeft + 140,
      13, kLeft + 158, 17);
  return svg + "</svg>";
}

// Modules and yield by the production date their module information holds.
std::string dates_section(const lot_distributions& d) {
  std::string h = "<section id=\"dates\"><h2>By production date</h2>";
  if (d.months.empty())
    return h + "<p>No module has a readable production date.</p></section>\n";
  const date_bars b = bars_of(d);
  // Made before the drawing because it is used twice, as the SVG's label for screen readers and as
  // the figure's caption.
  const std::string caption = dates_caption(d, b);
  h += "<div class=\"wide-plot\">" +
       figure("by-date", "Modules and yield by production date", date_bars_svg(*b.bars, caption),
              caption) +
       "</div>";
  return h + "</section>\n";
}

// Identical calibration.
std::string identical_section(const lot_summary& t) {
  std::string h;
  h += "<section id=\"identical\"><h2>Identical calibration</h2>";
  const std::vector<named_group>& groups = t.identical;
  if (groups.empty()) {
    h += "<p>No two files share lens-shading planes.</p>";
  } else {
    h += "<p>" + std::to_string(groups.size()) +
         " groups of files with byte-identical calibration (a station that wrote one module's "
         "data into several):</p><ul>";
    for (const named_group& g : groups) {
      const std::vector<std::string>& files = g.files;
      h += "<li><b>" + std::string("lens-shading planes") + "</b>, " +
           std::to_string(files.size()) + " files: ";
      // At most 100 names are written for a group, which bounds the page's size: 130 files give
      // 100 names and "and 30 more". A name is quoted first and escaped for HTML last, so that the
      // added quoting is escaped as well.
      for (size_t i = 0; i < files.size() && i < 100; ++i)
        h += (i ? ", " : "") + xml_text(quoted_name(files[i]));
      if (files.size() > 100)
        h += printf_string(" and %zu more", files.size() - 100);
      h += "</li>";
    }
    h += "</ul>";
  }
  h += "</section>\n";
  return h;
}

}  // namespace otptool
