/*
 * Writes two sections of a lot's page as HTML strings: the verdict strip and the comparison with a
 * baseline. verdict_section joins four boxes, each made by its own helper from the lot's summary
 * and each with a wording for the case where it has nothing to show. baseline_section makes a
 * table with compared_row, one row for each compared figure. The statistics arrive computed; the
 * code here picks, rounds and words them, and for a baseline too small to test it strips the test
 * results and renders the same table again.
 */
#include <algorithm>
#include <cmath>
#include <optional>

#include "io/names.h"
#include "io/number_text.h"
#include "io/printf_string.h"
#include "report/page_sections.h"
#include "report/plots.h"

namespace otptool {

namespace {

// The lot's yield as the strip gives it: against the target where one is
// set, else by band (at least 98 % ok, at least 90 % middling, below bad);
// none where no image was read.
std::string yield_box(const lot_summary& t, const std::optional<double>& target) {
  // This must come before the yield is read: yield_pct() is dereferenced below without a check,
  // and with no image read there is no yield to give.
  if (t.images() == 0)
    return "<div class=\"v-box none\" id=\"verdict-yield\"><b>" +
           std::string(t.entries == 0 ? "no entries" : "no image read") + "</b>" +
           printf_string("%zu entries, none of them an image read", t.entries) + "</div>";
  const double yield = *t.yield_pct();
  // A target leaves only met or missed, and reaching it exactly is met. A yield of 95 % is bad
  // against a target of 96 %, yet middling without one.
  const char* band = target        ? (yield >= *target ? "ok" : "bad")
                     : yield >= 98 ? "ok"
                     : yield >= 90 ? "middling"
                                   : "bad";
  std::string against;
  if (target)
    against =
        "; the target, " + num(*target) + " %, " + (yield >= *target ? "is met" : "is missed");
  return std::string("<div class=\"v-box ") + band + "\" id=\"verdict-yield\"><b>" +
         printf_string("%.1f %%", yield) +
         "</b>yield: " + printf_string("%zu ok of %zu entries", t.ok, t.entries) + against +
         "</div>";
}

// The three reasons most modules need a look for, each as a share of the
// lot, with the share of the lot under it and those above it together (a
// module may count under several).
std::string reasons_box(const lot_summary& t) {
  const lot_distributions& d = *t.distributions;
  const std::vector<std::pair<std::string, size_t>> why = d.reasons_by_count();
  if (why.empty())
    return "<div class=\"v-box ok\" id=\"verdict-reasons\"><b>none</b>no module needs a "
           "look</div>";
  // A share of the lot's entries, not of the images read or of the modules with a reason: 13 of
  // 200 is 6.5 %.
  auto share = [&](size_t n) {
    return printf_string("%.1f %%",
                         100.0 * static_cast<double>(n) / static_cast<double>(t.entries));
  };
  std::vector<std::string> top;
  std::string list;
  std::optional<size_t> together;
  // top grows by one reason in each pass, and the count is of modules under any of them, so the
  // shares don't simply add up: 10 under the first and 8 under the second, 3 of them under both,
  // make 15. After the last pass, together covers the whole list and serves as the headline. It is
  // unset where the combinations are too many to count, and a dash or a phrase takes its place.
  for (size_t i = 0; i < why.size() && i < 3; ++i) {
    top.push_back(why[i].first);
    together = d.modules_under_any(top);
    list += "<li><button type=\"button\" data-why=\"" + xml_text(why[i].first) + "\">" +
            xml_text(why[i].first) + "</button> " + share(why[i].second) + " (" +
            std::to_string(why[i].second) + ")";
    if (i > 0)
      list += together ? ", with those above " + share(*together) + " (" +
                             std::to_string(*together) + ")"
                       : std::string(", with those above: too many combinations to count");
    list += "</li>";
  }
  // The headline: the share of the lot under the reasons listed.
  return "<div class=\"v-box\" id=\"verdict-reasons\"><b>" +
         (together ? share(*together) : std::string("\u2013")) + "</b>of the lot's " +
         std::to_string(t.entries) + " entries under " +
         (top.size() == 1 ? std::string("its top reason")
                          : "its top " + std::to_string(top.size()) + " reasons") +
         ":<ol>" + list + "</ol></div>";
}

// How many of the limited metrics fall below Cpk 1.33, and which.
std::string capability_box(const lot_summary& t) {
  std::string h = "<div class=\"v-box\" id=\"verdict-cpk\">";
  if (t.capability.empty())
    return h + "<b>\u2013</b>capability: no limits given</div>";
  std::string weak;
  size_t n = 0, none = 0;
  for (const capability_row& c : t.capability) {
    // A metric without a Cpk is counted apart, neither weak nor good. The test is strict: exactly
    // 1.33 is not listed.
    if (!c.cpk) {
      ++none;
    } else if (*c.cpk < 1.33) {
      ++n;
      weak += (weak.empty() ? "" : ", ") + xml_text(c.label()) + " " + number_text(*c.cpk);
    }
  }
  h += std::string(n > 0 ? "<b class=\"weak\">" : "<b>") + std::to_string(n) + "</b>" +
       printf_string("of %zu limited metrics below Cpk 1.33", t.capability.size());
  if (!weak.empty())
    h += ": " + weak;
  if (none > 0)
    h += printf_string("; %zu without a Cpk (fewer than two modules, or no spread)", none);
  return h + "</div>";
}

// The production date with the lowest yield, and how sure that yield is.
std::string date_box(const lot_distributions& d) {
  std::string h = "<div class=\"v-box\" id=\"verdict-date\">";
  // Where days were dropped, the months are ranked instead, and w->date then names a month; the
  // wording below follows the same flag.
  const std::optional<date_yield> w =
      lot_distributions::worst_of(d.days_dropped ? d.months : d.days);
  if (!w)
    return h + "<b>\u2013</b>worst date: none with 5 modules or more</div>";
  return h + "<b>" + xml_text(w->date) + "</b>" +
         printf_string(
             "the lowest yield of the %s with 5 modules or more: %.1f %% of %zu "
             "(95 %% interval %.1f to %.1f %%)",
             d.days_dropped ? "months" : "dates", w->yield_pct, w->modules, w->low_pct,
             w->high_pct) +
         "</div>";
}

}  // namespace

// t.distributions must be set, even for a lot with no image read, as two of the boxes dereference
// it.
std::string verdict_section(const lot_summary& t, const std::optional<double>& target) {
  return "<section id=\"verdict-strip\" aria-labelledby=\"verdict-h\"><h2 id=\"verdict-h\">Verdict"
         "</h2><div class=\"strip\">" +
         yield_box(t, target) + reasons_box(t) + capability_box(t) + date_box(*t.distributions) +
         "</div></section>\n";
}

namespace {

// A row of the baseline's table: now, before, the change, its p, marked
// where larger than chance.
std::string compared_row(const compared_value& v, const char* unit) {
  auto shown = [&](const std::optional<double>& x) {
    // The unit is added only to a number, so a missing figure reads "n/a" and not "n/a %".
    return x ? number_text(std::round(*x * 100) / 100) + unit : std::string("n/a");
  };
  std::string change = "n/a";
  if (v.now && v.before) {
    // Rounded from the full figures, not from the two shown, so a row may seem off by 0.01: 1.006
    // against 1.004 shows 1.01 and 1, with a change of 0. The plus sign depends on the rounded
    // change, so such a row gets none.
    const double d = std::round((*v.now - *v.before) * 100) / 100;
    change = d > 0 ? "+" : "";
    change.append(number_text(d)).append(unit);
  }
  const std::string p = v.p ? printf_string("%.2g", *v.p) : std::string("not tested");
  return std::string("<tr") + (v.marked ? " class=\"changed\"" : "") + "><th>" + xml_text(v.what) +
         "</th><td class=\"n\">" + shown(v.now) + "</td><td class=\"n\">" + shown(v.before) +
         "</td><td class=\"n\">" + change + "</td><td class=\"n\">" + p + "</td><td>" +
         (v.marked ? "larger than chance" : "") + "</td></tr>";
}

}  // namespace

std::string baseline_section(const lot_comparison& c, const std::string& name, bool tested,
                             size_t baseline_entries) {
  // Works on a copy, so the caller's comparison keeps its results. With p and the mark cleared,
  // compared_row writes "not tested" and highlights nothing.
  if (!tested) {
    lot_comparison shown = c;
    for (std::vector<compared_value>* kind : {&shown.reasons, &shown.means, &shown.cpks}) {
      for (compared_value& v : *kind)
        v.p.reset(), v.marked = false;
    }
    shown.yield.p.reset();
    shown.yield.marked = false;
    // The last two arguments are left to their declared defaults. tested has to default to true,
    // or this call would repeat without end.
    const std::string h = baseline_section(shown, name);
    const std::string note =
        "<p class=\"note\" id=\"baseline-untested\">The baseline holds " +
        std::to_string(baseline_entries) + (baseline_entries == 1 ? " entry" : " entries") +
        ", fewer than 10: its figures are shown, but no change is tested against chance.</p>";
    // Puts the note just before the table. The text searched for must match the div written
    // further down: were it not found, substr(npos) would throw.
    const size_t at = h.find("<div class=\"table-scroll\">");
    return h.substr(0, at) + note + h.substr(at);
  }
  // The rules described here are applied where the comparison is made, so the wording must follow
  // any change there. With 20 reasons tested, for example, a reason is marked below 0.05 / 20 =
  // 0.0025.
  std::string h =
      "<section id=\"baseline\"><h2>Against the baseline</h2><p class=\"note\">This "
      "lot against <code>" +
      xml_text(name) +
      "</code>, judged by the same plug-in against the same limits. A share is "
      "tested by the two-proportion z test, a mean by its difference against the "
      "pooled standard deviation (from 10 modules a side); a change is marked "
      "<span class=\"weak\">larger than chance</span> where its two-sided p is below "
      "0.05 (the yield) or 0.05 divided by the number of changes of its kind tested "
      "(the reasons, the means), so that chance alone marks one on fewer than one "
      "page in 20 of lots that do not differ.</p><div class=\"table-scroll\"><table "
      "id=\"baseline-table\" aria-label=\"This lot against the "
      "baseline\"><thead><tr><th></th><th>this lot</th><th>baseline</th>"
      "<th>change</th><th>p</th><th></th></tr></thead><tbody>";
  // The yield and the reasons are shares, in per cent; means and Cpk values go without a unit.
  h += compared_row(c.yield, " %");
  for (const compared_value& v : c.reasons)
    h += compared_row(v, " %");
  for (const compared_value& v : c.means)
    h += compared_row(v, "");
  for (const compared_value& v : c.cpks)
    h += compared_row(v, "");
  return h + "</tbody></table></div></section>\n";
}

}  // namespace otptool
