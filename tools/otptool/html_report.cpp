/*
 * Gathers a lot's JSON lines into counters, metric series and table rows, then writes them as one
 * HTML page. write() cuts the text into lines and entry() takes each one: a module updates the
 * statistics and, unless it is ok without warnings, adds a row to a temporary file, while the
 * total line is kept for the cards. page_head() has to come after the last write(), since it
 * prints the finished counts, and page_rest() after that, since it closes the elements page_head()
 * leaves open. The script in the page then shows, sorts and filters the rows.
 */
#include "tools/otptool/html_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/otptool/image_report.h"
#include "tools/otptool/names.h"
#include "tools/otptool/printf_string.h"

namespace otptool {

namespace {

using json = nlohmann::json;

// Okabe and Ito's palette: told apart by every kind of colour vision.
constexpr char kBlue[] = "#0072B2";
constexpr char kVermillion[] = "#D55E00";
constexpr char kOrange[] = "#E69F00";
constexpr char kGrey[] = "#555";

// The states a section can have, in the section_state enum's order.
const std::array<const char*, 5> kStates = {
    to_string(section_state::valid), to_string(section_state::empty),
    to_string(section_state::corrupt), to_string(section_state::cut_short),
    to_string(section_state::not_run)};
// Shown names of the four planes, in step with kPlaneNames: the fall-off figures take both with
// one index.
constexpr std::array<const char*, 4> kPlaneLabels = {"R", "Gr", "Gb", "B"};

// The plug-in's white-balance tolerance, |module - golden| / golden <= 0.15.
constexpr double kAwbTolerancePct = 15;
// The plug-in's focus range test accepts a distance of 1 .. 5114.
constexpr double kAfRangeLow = 1, kAfRangeHigh = 5114;

// A figure for people: up to four significant digits, no exponent for
// ordinary sizes.
std::string num(double v) {
  // Whole numbers below 1e9 print in full, so 5114 stays "5114", and the others are rounded,
  // 3.14159 to "3.142". 1e9 itself takes the second form and prints as "1e+09".
  if (v == std::trunc(v) && std::fabs(v) < 1e9)
    return printf_string("%.0f", v);
  return printf_string("%.4g", v);
}

// Follows the keys down through nested objects and gives null at the first one that is missing or
// whose parent is no object. The pointer leads into `j`, so it is good only as long as `j` lives.
const json* at(const json& j, std::initializer_list<const char*> keys) {
  const json* p = &j;
  for (const char* k : keys) {
    if (!p->is_object() || !p->contains(k))
      return nullptr;
    p = &(*p)[k];
  }
  return p;
}

// A missing key, a null and a string all give no value, so a metric that was not computed is left
// out of its series instead of counting as zero.
std::optional<double> number_at(const json& j, std::initializer_list<const char*> keys) {
  const json* p = at(j, keys);
  return p != nullptr && p->is_number() ? std::optional<double>(p->get<double>()) : std::nullopt;
}

// Works on a copy, as sorting would otherwise reorder the caller's series, and needs at least one
// value. 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
double median(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (static_cast<double>(v[n / 2 - 1]) + v[n / 2]) / 2;
}

// Rounds a span's ends outwards to steps of `step`.
double floor_to(double v, double step) {
  // Floor, not truncation, moves the lower end outwards below zero too: in steps of 2, 7.3 becomes
  // 6 and -7.3 becomes -8.
  return std::floor(v / step) * step;
}
double ceil_to(double v, double step) {
  return std::ceil(v / step) * step;
}

// A step of 1, 2 or 5 times a power of ten giving about `ticks` ticks.
double nice_step(double span, int ticks) {
  // `span` must be above zero for the logarithm. A span of 100 with 30 ticks gives a raw step of
  // 3.33 and a power of 1, so 1 and 2 are too small and the step is 5.
  const double raw = span / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (raw <= m * power)
      return m * power;
  }
  // Reached only if rounding in the logarithm or the power leaves the raw step just above the last
  // candidate.
  return 10 * power;
}

// Maps a range of values onto a range of pixels. `from` may be larger than `to`, which is how the
// vertical axes put larger values higher up: with values 0 to 10 on pixels 248 to 22, the value 5
// lands on 135.
struct axis {
  double lo, hi;
  int from, to;  // pixels
  double at(double v) const { return from + (v - lo) / (hi - lo) * (to - from); }
};

// Ticks and their labels along an axis.
std::string ticks(const axis& a, bool horizontal, int other, const std::string& unit_label,
                  int label_at) {
  // `other` is the pixel position of the axis line across its own direction, and `label_at` that
  // of the unit label. The labels of the ticks are plain numbers, so only the unit label is
  // escaped.
  std::string svg;
  const double step = nice_step(a.hi - a.lo, 5);
  // The first tick is the first multiple of the step inside the axis. The small allowance keeps
  // the last one when the repeated additions end a hair above the axis's end.
  for (double v = ceil_to(a.lo, step); v <= a.hi + step * 1e-9; v += step) {
    const double p = a.at(v);
    if (horizontal) {
      svg += printf_string("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" class=\"tick\"/>", p,
                           other, p, other + 5);
      svg += printf_string("<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">", p, other + 18) +
             num(v) + "</text>";
    } else {
      svg += printf_string("<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" class=\"tick\"/>",
                           other - 5, p, other, p);
      svg += printf_string("<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">", other - 8, p + 4) +
             num(v) + "</text>";
    }
  }
  if (horizontal) {
    svg += printf_string("<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" class=\"axis\">",
                         (a.from + a.to) / 2, label_at) +
           xml_text(unit_label) + "</text>";
  } else {
    svg += printf_string(
               "<text transform=\"translate(%d,%d) rotate(-90)\" text-anchor=\"middle\" "
               "class=\"axis\">",
               label_at, (a.from + a.to) / 2) +
           xml_text(unit_label) + "</text>";
  }
  return svg;
}

// One dashed line in a histogram, at a value on its horizontal axis. `colour` points to text the
// marker does not own, here one of the colour constants above.
struct marker {
  double at;
  std::string label;
  const char* colour;
};

// A histogram of `values` in up to 30 bins, with `bounds` drawn where they
// fall inside the axis.
std::string histogram_svg(const std::vector<float>& values, const std::string& x_label,
                          const std::vector<marker>& bounds, const std::string& aria) {
  constexpr int kW = 560, kH = 300, kLeft = 60, kRight = 20, kTop = 22, kBottom = 52;
  // Both iterators are read, so `values` must not be empty; histogram_figure() keeps empty series
  // away from here.
  const auto [lo_it, hi_it] = std::minmax_element(values.begin(), values.end());
  double lo = *lo_it, hi = *hi_it;
  // Equal values would give a zero span, from which no step can be worked out, so a lot where each
  // value is 5 is drawn on an axis from 4.5 to 5.5.
  if (hi - lo < 1e-9) {
    lo -= 0.5;
    hi += 0.5;
  }
  const double bin = nice_step(hi - lo, 30);
  lo = floor_to(lo, bin);
  hi = std::max(ceil_to(hi, bin), lo + bin);
  // A bin holds its lower end but not its upper one. Values from 0 to 30 give a bin of 1 and an
  // axis ending at 30, where the value 30 would belong to no bin, so the axis goes on to 31 and
  // has 31 bins.
  if (hi == *hi_it)
    hi += bin;  // the largest value gets a bin of its own
  // Rounded rather than cut off, since the division may give 30.999999 where 31 bins are meant.
  const size_t n = static_cast<size_t>(std::llround((hi - lo) / bin));
  std::vector<size_t> counts(n, 0);
  // The distance from the axis's start in bins is the index, so 7.5 on an axis from 0 with bins of
  // 1 counts in bin 7. The cap keeps a quotient that rounding pushed up to n inside the vector.
  for (float v : values)
    ++counts[std::min(n - 1, static_cast<size_t>((v - lo) / bin))];
  const size_t top = *std::max_element(counts.begin(), counts.end());
  const axis x{lo, hi, kLeft, kW - kRight};
  const axis y{0, static_cast<double>(std::max<size_t>(top, 1)), kH - kBottom, kTop};
  std::string svg =
      printf_string("<svg class=\"plot\" viewBox=\"0 0 %d %d\" role=\"img\" aria-label=\"", kW,
                    kH) +
      xml_text(aria) + "\">";
  for (size_t i = 0; i < n; ++i) {
    if (counts[i] == 0)
      continue;
    // The bar is drawn one pixel narrower than its bin, which parts it from the next, but at least
    // one pixel wide. Pixels grow downwards, so its height is the base line's position minus that
    // of its top.
    const double x0 = x.at(lo + i * bin), x1 = x.at(lo + (i + 1) * bin);
    const double y0 = y.at(static_cast<double>(counts[i]));
    svg += printf_string("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\">",
                         x0, y0, std::max(x1 - x0 - 1, 1.0), y.at(0) - y0, kBlue) +
           "<title>" + num(lo + i * bin) + " to " + num(lo + (i + 1) * bin) + ": " +
           std::to_string(counts[i]) + "</title></rect>";
  }
  svg += printf_string("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" class=\"frame\"/>", kLeft,
                       kH - kBottom, kW - kRight, kH - kBottom);
  svg += printf_string("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" class=\"frame\"/>", kLeft,
                       kTop, kLeft, kH - kBottom);
  svg += ticks(x, true, kH - kBottom, x_label, kH - 10);
  svg += ticks(y, false, kLeft, "modules", 14);
  for (const marker& b : bounds) {
    // A bound outside the data's axis is dropped, not moved to the edge, and the axis is not
    // stretched to reach it, so a distant limit does not squeeze the bars together.
    if (b.at < lo || b.at > hi)
      continue;
    const double p = x.at(b.at);
    svg += printf_string(
               "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"%s\" "
               "stroke-width=\"2\" stroke-dasharray=\"5 3\"/>",
               p, kTop, p, kH - kBottom, b.colour) +
           printf_string("<text x=\"%.1f\" y=\"%d\" class=\"bound\" text-anchor=\"middle\">", p,
                         kTop - 4) +
           xml_text(b.label) + "</text>";
  }
  return svg + "</svg>";
}

// Empty text stands for no limit on this metric, and page_head() uses that to leave the limit out
// of a caption.
std::string bound_text(const limits& l, const char* key) {
  const auto b = l.find(key);
  return b == l.end() ? "" : b->second.text();
}

std::vector<marker> limit_markers(const limits& l, const char* key) {
  std::vector<marker> m;
  const auto b = l.find(key);
  if (b == l.end())
    return m;
  // Without a range the magnitude is read unchecked, so a bound must have one or the other. A
  // magnitude of 12 draws lines at -12 and 12.
  if (b->second.range) {
    m.push_back({b->second.range->first, "limit", kOrange});
    m.push_back({b->second.range->second, "limit", kOrange});
  } else {
    m.push_back({-*b->second.magnitude, "limit", kOrange});
    m.push_back({*b->second.magnitude, "limit", kOrange});
  }
  return m;
}

// A figure: its heading, the plot, and a caption stating its main numbers
// (read by those who cannot see the plot).
std::string figure(const std::string& id, const std::string& heading, const std::string& plot,
                   const std::string& caption) {
  // Heading and caption are escaped here, while `id` and `plot` go in as they are and so must
  // already be fit for markup.
  return "<figure id=\"" + id + "\"><h3>" + xml_text(heading) + "</h3>" + plot + "<figcaption>" +
         xml_text(caption) + "</figcaption></figure>\n";
}

std::string series_caption(const std::vector<float>& v, const std::string& unit) {
  // Has to return before the median and the extremes, which need at least one value.
  if (v.empty())
    return "No module with this section valid.";
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return printf_string("%zu modules: median ", v.size()) + num(median(v)) + " " + unit +
         ", range " + num(*lo) + " to " + num(*hi) + " " + unit + ".";
}

std::string histogram_figure(const std::string& id, const std::string& heading,
                             const std::vector<float>& v, const std::string& x_label,
                             const std::string& unit, const std::vector<marker>& bounds,
                             const std::string& bounds_note) {
  // The same text serves as the plot's aria label and as the visible caption, so both give the
  // same numbers.
  const std::string caption = series_caption(v, unit) + bounds_note;
  const std::string plot =
      v.empty() ? "<p class=\"none\">No data.</p>" : histogram_svg(v, x_label, bounds, caption);
  return figure(id, heading, plot, caption);
}

// Goes between the style tags as it stands, with the backslashes reaching the browser as CSS
// escapes. The selectors are tied to names written elsewhere: v-fail, v-rejected and v-unreadable
// come from the status in entry(), and tr.hm is the row the script inserts for opened heatmaps, so
// a rename has to be made in both places.
const char* kStyle = R"(
:root{color-scheme:light}
body{font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:#1a1a1a;margin:0;background:#fafafa}
main{max-width:1360px;margin:0 auto;padding:24px 28px 48px;background:#fff}
h1{font-size:26px;margin:0 0 4px}h2{font-size:20px;margin:36px 0 10px;border-bottom:1px solid #ddd;padding-bottom:4px}
h3{font-size:16px;margin:0 0 6px}
.meta{color:#444;margin:0 0 16px}
.cards{display:flex;flex-wrap:wrap;gap:12px;margin:12px 0}
.card{border:1px solid #ccc;border-radius:6px;padding:10px 16px;min-width:110px}
.card b{display:block;font-size:24px}
.card.ok b{color:#0072B2}.card.bad b{color:#D55E00}
.grid{display:flex;flex-wrap:wrap;gap:24px}
figure{margin:0;flex:1 1 540px;max-width:660px}
figure.wide{max-width:680px}
figcaption{color:#333;font-size:14px;margin-top:4px}
svg.plot{width:100%;height:auto;font-size:12px;background:#fff}
svg .frame{stroke:#333}svg .tick{stroke:#333}svg .axis{font-size:13px;fill:#222}
svg .bound{font-size:11px;fill:#333}
table{border-collapse:collapse;font-size:14px}
th,td{border-bottom:1px solid #e2e2e2;padding:4px 8px;text-align:left;vertical-align:top}
td.n{text-align:right;font-variant-numeric:tabular-nums}
.table-wrap{overflow-x:auto}
#modules{width:100%}
#modules td.file{min-width:14em;max-width:26em;overflow-wrap:anywhere}
#modules td.w{min-width:18em;max-width:30em;font-size:13px}
#modules tr.hm td{background:#fff;padding:8px 0 16px}
#modules tr.hm svg{width:100%;max-width:1320px;height:auto;display:block}
#modules thead th{position:sticky;top:0;background:#f0f0f0;cursor:pointer;vertical-align:bottom}
#modules thead th[aria-sort=ascending]::after{content:" \25B2"}
#modules thead th[aria-sort=descending]::after{content:" \25BC"}
#modules tbody tr:nth-child(even){background:#f7f7f7}
.v-fail{color:#D55E00;font-weight:600}.v-rejected,.v-unreadable{color:#8a4b00;font-weight:600}
details summary{cursor:pointer;color:#0072B2;white-space:nowrap}
.controls{margin:8px 0}
.note{color:#444}
)";

// The table's rows wait in a <template> (parsed, never laid out) and are
// shown kPage at a time: sorting and filtering work on all of them, and a
// lot of any size stays quick to open and to sort.
const char* kScript = R"(
(function () {
  var table = document.getElementById('modules');
  if (!table) return;
  var PAGE = 500;
  var body = table.tBodies[0];
  var heads = table.tHead.rows[0].cells;
  var rows = Array.prototype.slice.call(
      document.getElementById('module-rows').content.querySelectorAll('tr'));
  var filter = document.getElementById('verdict');
  var shown = document.getElementById('shown');
  var paging = document.getElementById('paging');
  var more = document.getElementById('show-more');
  var limit = PAGE, matching = rows;
  function matches(r) {
    var v = filter.value;
    return v === 'all' || r.getAttribute('data-verdict') === v ||
        (v === 'warned' && r.getAttribute('data-warned') === '1');
  }
  function render() {
    matching = rows.filter(matches);
    var f = document.createDocumentFragment();
    matching.slice(0, limit).forEach(function (r) { f.appendChild(r); });
    body.textContent = '';
    body.appendChild(f);
    shown.textContent = matching.length;
    var n = Math.min(limit, matching.length);
    paging.textContent = n < matching.length ?
        'Showing the first ' + n + ' of ' + matching.length + '.' : '';
    more.hidden = n >= matching.length;
  }
  function key(row, i) {
    var c = row.cells[i];
    if (c.hasAttribute('data-v')) {
      var v = parseFloat(c.getAttribute('data-v'));
      return isNaN(v) ? -Infinity : v;
    }
    return c.textContent;
  }
  Array.prototype.forEach.call(heads, function (th, i) {
    if (th.hasAttribute('data-nosort')) return;
    th.tabIndex = 0;
    function sort() {
      var up = th.getAttribute('aria-sort') !== 'ascending';
      Array.prototype.forEach.call(heads, function (h) { h.removeAttribute('aria-sort'); });
      th.setAttribute('aria-sort', up ? 'ascending' : 'descending');
      var keyed = rows.map(function (r, n) { return [key(r, i), n, r]; });
      keyed.sort(function (a, b) {
        var d = typeof a[0] === 'number' ? a[0] - b[0] : String(a[0]).localeCompare(String(b[0]));
        return (up ? d : -d) || a[1] - b[1];
      });
      rows = keyed.map(function (k) { return k[2]; });
      render();
    }
    th.addEventListener('click', sort);
    th.addEventListener('keydown', function (e) { if (e.key === 'Enter') sort(); });
  });
  filter.addEventListener('change', function () { limit = PAGE; render(); });
  more.addEventListener('click', function () { limit += PAGE; render(); });
  // An opened module shows its heatmaps in a full-width row below its own.
  body.addEventListener('toggle', function (e) {
    var d = e.target;
    if (!d.hasAttribute || !d.hasAttribute('data-hm')) return;
    var row = d.closest('tr'), next = row.nextElementSibling;
    if (next && next.classList.contains('hm')) next.remove();
    if (!d.open) return;
    var s = document.getElementById('hm-' + d.getAttribute('data-hm'));
    var tr = document.createElement('tr'), td = document.createElement('td');
    tr.className = 'hm';
    td.colSpan = heads.length;
    td.innerHTML = s ? s.textContent : '';
    tr.appendChild(td);
    row.after(tr);
  }, true);
  render();
})();
)";

// A number as the JSON writes it.
std::string cell_number(const json& e, std::initializer_list<const char*> keys) {
  // The cell carries its number twice, as text and in data-v, which the script sorts by. An absent
  // number leaves data-v empty; the script reads that as minus infinity, so such rows come first
  // in ascending order.
  const json* v = at(e, keys);
  if (v == nullptr || !v->is_number())
    return "<td class=\"n\" data-v=\"\"></td>";
  const std::string text = v->dump();
  return "<td class=\"n\" data-v=\"" + text + "\">" + text + "</td>";
}

// A path that wraps after its slashes rather than inside a name.
std::string breakable_path(const std::string& path) {
  // Escaping comes first, because done afterwards it would turn the added tags into visible text.
  // "lot/a.bin" gets its break point between the slash and the "a".
  std::string out;
  for (char c : xml_text(path)) {
    out += c;
    if (c == '/')
      out += "<wbr>";
  }
  return out;
}

}  // namespace

// std::tmpfile gives null when it cannot make a file, so the later uses of rows_ test for that.
// Closing the file also removes it.
html_report::html_report(report_context c) : c_(std::move(c)), rows_(std::tmpfile()) {}

html_report::~html_report() {
  if (rows_ != nullptr)
    std::fclose(rows_);
}

void html_report::write(std::string_view text) {
  // The text may arrive cut at any point, so an unfinished line waits in pending_ for its rest.
  // Two and a half lines give two calls of entry() and keep the half, and a last line is taken
  // only once its newline has come.
  pending_.append(text);
  size_t start = 0;
  for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
    entry(pending_.substr(start, end - start));
  pending_.erase(0, start);
}

void html_report::entry(const std::string& line) {
  // Parsing without exceptions marks a bad line as discarded, and such a line is passed over like
  // an empty one, without taking a number in the lot.
  const json e = json::parse(line, nullptr, false);
  if (e.is_discarded() || !e.is_object())
    return;
  // The summary of the lot is no module: it must leave before the index and the counters move. It
  // is kept as text and parsed again by page_head().
  if (e.contains("total")) {
    total_ = e["total"].dump();
    return;
  }
  // Position among the module lines, counted from 0 and including the ok and the unreadable ones.
  // It is what page_rest() later hands to the heatmap callback, so no module line may return
  // before this.
  const size_t index = index_++;
  const std::string status = e.value("status", "");
  const json* warnings = at(e, {"warnings"});
  const bool warned = warnings != nullptr && warnings->is_array() && !warnings->empty();

  // A mask of 0x05 adds one to the counters of bits 0 and 2. An entry with no mask, or with
  // something other than an unsigned number there, adds nothing.
  if (const json* mask = at(e, {"error_mask"}); mask != nullptr && mask->is_number_unsigned()) {
    const uint32_t m = mask->get<uint32_t>();
    for (size_t b = 0; b < bits_.size(); ++b)
      bits_[b] += (m >> b) & 1;
    // Counts modules, not bits: a mask of 0x180 has two bits above the seven known ones but adds
    // one.
    unknown_bits_ += (m & ~0x7Fu) != 0;
  }
  if (const json* sections = at(e, {"sections"})) {
    for (size_t s = 0; s < kSectionNames.size(); ++s) {
      const json* st = at(*sections, {kSectionNames[s]});
      if (st == nullptr || !st->is_string())
        continue;
      // The place of the name in kStates is the column of the count, which the states table prints
      // in the same order. A name that is not in the list is not counted.
      const auto k = std::find(kStates.begin(), kStates.end(), st->get<std::string>());
      if (k != kStates.end())
        ++states_[s][static_cast<size_t>(k - kStates.begin())];
    }
  }
  const std::optional<double> rg = number_at(e, {"metrics", "awb", "r_over_g_deviation_pct"});
  const std::optional<double> bg = number_at(e, {"metrics", "awb", "b_over_g_deviation_pct"});
  // A point needs both coordinates, so a module with only one of the two deviations is neither
  // drawn nor counted under white balance.
  if (rg && bg) {
    ++awb_modules_;
    // Either deviation alone puts a module outside, and exactly 15 is still inside: (16, 0)
    // counts, (15, -15) does not.
    awb_outside_ += std::fabs(*rg) > kAwbTolerancePct || std::fabs(*bg) > kAwbTolerancePct;
    const point p{static_cast<float>(*rg), static_cast<float>(*bg), status != "ok"};
    if (p.failing) {
      failing_points_.push_back(p);  // every failing module is drawn
    } else if (ok_seen_++ % ok_stride_ == 0) {
      // ok_points_ holds the ok modules numbered 0, 1, 2 and so on times ok_stride_, which bounds
      // its size while the points stay spread over the whole lot.
      ok_points_.push_back(p);
      if (ok_points_.size() > kScatterPoints) {  // thin by half, deterministically
        // Keeping the even places and doubling the stride together preserve that spacing. If the
        // cap were 4, the fifth point would leave modules 0, 2 and 4 with a stride of 2, and the
        // next one taken would be module 6.
        size_t kept = 0;
        for (size_t i = 0; i < ok_points_.size(); i += 2)
          ok_points_[kept++] = ok_points_[i];
        ok_points_.resize(kept);
        ok_stride_ *= 2;
      }
    }
  }
  // Each metric goes into a series of its own, and only if present, so the series differ in length
  // and places in them do not match from one to another. Each histogram's caption gives its own
  // number of modules.
  const std::optional<double> distance = number_at(e, {"metrics", "af", "distance"});
  const std::optional<double> colour = number_at(e, {"metrics", "lsc", "colour_shading_pct"});
  const std::optional<double> centre = number_at(e, {"metrics", "pdaf", "centre_ratio"});
  if (distance)
    distance_.push_back(static_cast<float>(*distance));
  if (colour)
    colour_.push_back(static_cast<float>(*colour));
  if (centre)
    centre_ratio_.push_back(static_cast<float>(*centre));
  std::array<std::optional<double>, 4> falloff;
  // The four planes share the key falloff_pct under their own names, and each has its own series
  // and histogram.
  for (size_t p = 0; p < 4; ++p) {
    falloff[p] = number_at(e, {"metrics", "lsc", kPlaneNames[p], "falloff_pct"});
    if (falloff[p])
      falloff_[p].push_back(static_cast<float>(*falloff[p]));
  }

  // The statistics above cover the whole lot, so this return has to stay below them; what follows
  // is only for the table.
  if (status == "ok" && !warned) {
    ++ok_left_out_;
    return;
  }
  std::string errors;
  if (const json* names = at(e, {"errors"}); names != nullptr && names->is_array()) {
    for (const json& n : *names)
      errors += (errors.empty() ? "" : " ") + n.get<std::string>();
  }
  if (const json* why = at(e, {"error"}); why != nullptr && why->is_string())
    errors += why->get<std::string>();
  std::string warning_text;
  if (warned) {
    for (const json& w : *warnings)
      warning_text += (warning_text.empty() ? "" : "; ") + w.get<std::string>();
  }
  // The cells stand in the order of the headings in page_head(), because the script sorts a column
  // by its cell index. data-verdict and data-warned are what its filter reads, and text from the
  // entry is escaped on its way in.
  std::string row = "<tr data-verdict=\"" + xml_text(status) + "\" data-warned=\"" +
                    (warned ? "1" : "0") + "\"><td class=\"file\">" +
                    breakable_path(e.value("file", "")) + "</td><td class=\"v-" + xml_text(status) +
                    "\">" + xml_text(status) + "</td><td>" + xml_text(errors) + "</td>" +
                    cell_number(e, {"metrics", "awb", "r_over_g_deviation_pct"}) +
                    cell_number(e, {"metrics", "awb", "b_over_g_deviation_pct"}) +
                    cell_number(e, {"metrics", "af", "distance"}) +
                    cell_number(e, {"metrics", "lsc", "r", "falloff_pct"}) +
                    cell_number(e, {"metrics", "lsc", "colour_shading_pct"}) +
                    cell_number(e, {"metrics", "pdaf", "centre_ratio"}) + "<td class=\"w\">" +
                    xml_text(warning_text) + "</td><td>";
  // The number in data-hm is the place in heatmaps_, taken before the push, while the stored value
  // is the module's index. page_rest() writes the element hm-0 for place 0, which is how the
  // script finds it. Unreadable entries have no image to draw and so are not counted among those
  // left without a heatmap.
  if (status != "unreadable" && heatmaps_.size() < kReportHeatmaps) {
    row += "<details data-hm=\"" + std::to_string(heatmaps_.size()) +
           "\"><summary>heatmaps</summary></details>";
    heatmaps_.push_back(index);
  } else if (status != "unreadable") {
    ++without_heatmap_;
  }
  row += "</td></tr>\n";
  // The rows go to a file, not to memory, so the number of failing modules does not bear on the
  // size of this object.
  if (rows_ != nullptr)
    std::fwrite(row.data(), 1, row.size(), rows_);
  ++rows_written_;
}

std::string html_report::page_head() const {
  // Without a total line this is an empty object, and each count taken from it is 0.
  const json total = total_.empty() ? json::object() : json::parse(total_);
  auto count = [&](const char* k) { return total.value(k, static_cast<size_t>(0)); };
  const size_t entries = count("entries"), ok = count("ok");
  // 95 ok out of 100 entries give 95.0 %, and a lot without entries gives 0 instead of a division
  // by zero.
  const double yield = entries ? 100.0 * static_cast<double>(ok) / static_cast<double>(entries) : 0;

  // The page is built as an open document: main, the last section, and the template with its table
  // and body are still open when this text ends, ready for the rows that page_rest() sends.
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>OTP lot report: " +
      printf_string("%zu entries, %.1f %% ok", entries, yield) + "</title><style>" + kStyle +
      "</style></head><body><main>\n";
  h += "<h1>OTP calibration lot</h1>\n<p class=\"meta\">Made " + xml_text(c_.made_at) + " by " +
       xml_text(c_.tool_version) + " with the plug-in <code>" + xml_text(c_.plugin) +
       "</code>.<br>Limits: " +
       (c_.limits_file.empty() ? std::string("none (no metric is warned about)")
                               : "<code>" + xml_text(c_.limits_file) + "</code>");
  // The limits in force are listed by key, so a reader of the saved page can tell what its
  // warnings were measured against.
  for (const auto& [key, b] : c_.bounds)
    h += " · " + xml_text(key) + " " + xml_text(b.text());
  h += "</p>\n";

  // 1. The lot.
  h += "<section id=\"lot\"><h2>The lot</h2><div class=\"cards\">";
  // Label and value go in unescaped, which suits the fixed words and the numbers passed below.
  // `cls` picks the colour: "ok", "bad" or none.
  auto card = [&](const char* label, const std::string& value, const char* cls, const char* id) {
    h += std::string("<div class=\"card ") + cls + "\" id=\"" + id + "\"><b>" + value + "</b>" +
         label + "</div>";
  };
  card("entries", std::to_string(entries), "", "count-entries");
  card("images", std::to_string(count("images")), "", "count-images");
  card("ok", std::to_string(ok), "ok", "count-ok");
  card("fail", std::to_string(count("fail")), "bad", "count-fail");
  card("rejected", std::to_string(count("rejected")), "bad", "count-rejected");
  card("unreadable", std::to_string(count("unreadable")), "bad", "count-unreadable");
  card("with warnings", std::to_string(count("warned")), "", "count-warned");
  card("yield (ok / entries)", printf_string("%.1f %%", yield), "ok", "yield");
  h += "</div></section>\n";

  // 2. Failures by error bit, and the sections' states.
  h += "<section id=\"failures\"><h2>Failures</h2><div class=\"grid\">";
  {
    constexpr int kW = 560, kRow = 28, kLeft = 220, kRight = 50;
    // At least 1, since the bar widths are divided by it and a lot without failures has only
    // zeros.
    const size_t most = std::max<size_t>(1, *std::max_element(bits_.begin(), bits_.end()));
    std::string svg = printf_string(
        "<svg class=\"plot\" viewBox=\"0 0 %d %d\" role=\"img\" aria-label=\"", kW, kRow * 7 + 36);
    // The comparison is strict, so of several equally frequent bits the lowest is named.
    size_t top_bit = 0;
    for (size_t b = 0; b < bits_.size(); ++b)
      top_bit = bits_[b] > bits_[top_bit] ? b : top_bit;
    const std::string caption =
        bits_[top_bit] == 0
            ? std::string("No module has an error bit set.")
            : std::string("Most frequent: ") + kErrorBitNames[top_bit] + " in " +
                  std::to_string(bits_[top_bit]) + " modules. " +
                  [&] {
                    std::string all;
                    for (size_t b = 0; b < bits_.size(); ++b)
                      all += std::string(b ? ", " : "") + kErrorBitNames[b] + " " +
                             std::to_string(bits_[b]);
                    return all;
                  }() +
                  (unknown_bits_ ? printf_string("; %zu with unknown bits", unknown_bits_) : "") +
                  ".";
    svg += xml_text(caption) + "\">";
    for (size_t b = 0; b < bits_.size(); ++b) {
      const int y = 8 + static_cast<int>(b) * kRow;
      // The most frequent bit fills the 290 pixels left between the margins, and the others are in
      // proportion: 3 modules against 12 make 72.5. A count above zero gets at least one pixel
      // below, so 1 against 1000, which would be 0.29, can still be seen.
      const double w = (kW - kLeft - kRight) * static_cast<double>(bits_[b]) / most;
      svg += printf_string("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s (0x%02x)</text>",
                           kLeft - 8, y + 17, kErrorBitNames[b], 1u << b) +
             printf_string("<rect x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"20\" fill=\"%s\"/>",
                           kLeft, y + 2, std::max(w, bits_[b] ? 1.0 : 0.0), kVermillion) +
             printf_string("<text x=\"%.1f\" y=\"%d\">%zu</text>", kLeft + w + 6, y + 17, bits_[b]);
    }
    svg += printf_string("<text x=\"%d\" y=\"%d\" class=\"axis\">modules with the bit set</text>",
                         kLeft, kRow * 7 + 30) +
           "</svg>";
    h += figure("bits", "Failures by error bit", svg, caption);
  }
  {
    std::string t = "<table id=\"states\"><thead><tr><th>section</th>";
    for (const char* s : kStates)
      t += std::string("<th>") + s + "</th>";
    t += "</tr></thead><tbody>";
    // One line per section, with the states in the column order that entry() used for counting.
    for (size_t s = 0; s < kSectionNames.size(); ++s) {
      t += std::string("<tr><th>") + kSectionNames[s] + "</th>";
      for (size_t k = 0; k < kStates.size(); ++k)
        t += "<td class=\"n\">" + std::to_string(states_[s][k]) + "</td>";
      t += "</tr>";
    }
    t += "</tbody></table>";
    h += "<figure id=\"sections\"><h3>Sections across the lot</h3>" + t +
         "<figcaption>Each section's state as the plug-in judged it, in modules (unreadable "
         "entries have none).</figcaption></figure>";
  }
  h += "</div></section>\n";

  // 3. White balance.
  {
    // Both axes run from -extent to extent, so no deviation lies in the middle. Starting from 20
    // keeps the 15 % tolerance box inside the plot even when no module strays that far.
    double extent = 20;
    auto widen = [&](double v) { extent = std::max(extent, std::fabs(v)); };
    for (const point& p : failing_points_) {
      widen(p.x);
      widen(p.y);
    }
    for (const point& p : ok_points_) {
      widen(p.x);
      widen(p.y);
    }
    std::optional<std::pair<double, double>> rx, ry;  // the user's box
    for (auto [key, range] : {std::pair{"awb.r_over_g_deviation_pct", &rx},
                              std::pair{"awb.b_over_g_deviation_pct", &ry}}) {
      const auto b = c_.bounds.find(key);
      // A deviation with no limit leaves its range empty, which the drawing of the box below
      // relies on.
      if (b == c_.bounds.end())
        continue;
      *range = b->second.range ? *b->second.range
                               : std::pair{-*b->second.magnitude, *b->second.magnitude};
      // The limits widen the axes like points do, so the user's box is inside the plot even where
      // no module comes near it.
      widen((*range)->first);
      widen((*range)->second);
    }
    // Leaves five per cent of room and goes up to the next multiple of 5: 20 becomes 21 and then
    // 25, 31 becomes 32.55 and then 35.
    extent = ceil_to(extent * 1.05, 5);
    constexpr int kW = 560, kH = 500, kLeft = 64, kBottom = 56, kTop = 16, kRight = 16;
    const axis x{-extent, extent, kLeft, kW - kRight};
    // The pixel ends are swapped against the horizontal axis because SVG counts downwards. With an
    // extent of 25, zero falls on pixel 304 across and 230 down.
    const axis y{-extent, extent, kH - kBottom, kTop};
    const std::string caption =
        printf_string("%zu modules with white balance; %zu outside the plug-in's ", awb_modules_,
                      awb_outside_) +
        "\u00b115 % tolerance. Drawn: every one of the " + std::to_string(failing_points_.size()) +
        " failing modules and " + std::to_string(ok_points_.size()) + " of the " +
        std::to_string(ok_seen_) + " ok ones" +
        (ok_stride_ > 1 ? printf_string(" (one in %zu)", ok_stride_) : std::string()) + ".";
    std::string svg =
        printf_string("<svg class=\"plot\" viewBox=\"0 0 %d %d\" role=\"img\" aria-label=\"", kW,
                      kH) +
        xml_text(caption) + "\">";
    svg += printf_string(
        "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" class=\"frame\"/>", kLeft,
        kTop, kW - kLeft - kRight, kH - kTop - kBottom);
    // Labelled inside the box's lower left (the tolerance) or upper left
    // corner (the limits), so the two labels never meet.
    auto box = [&](double x0, double x1, double y0, double y1, const char* colour, const char* dash,
                   const char* label, bool top) {
      // Takes the lower end first in each direction, since a rectangle's width and height must not
      // be negative. y1, the larger value, gives the upper edge.
      svg += printf_string(
                 "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
                 "stroke=\"%s\" stroke-width=\"2\" stroke-dasharray=\"%s\"/>",
                 x.at(x0), y.at(y1), x.at(x1) - x.at(x0), y.at(y0) - y.at(y1), colour, dash) +
             printf_string("<text x=\"%.1f\" y=\"%.1f\" class=\"bound\">", x.at(x0) + 5,
                           top ? y.at(y1) + 14 : y.at(y0) - 6) +
             label + "</text>";
    };
    box(-kAwbTolerancePct, kAwbTolerancePct, -kAwbTolerancePct, kAwbTolerancePct, kGrey, "6 3",
        "plug-in tolerance \u00b115 %", false);
    // With a limit on one deviation only, the box runs across the whole plot in the other
    // direction, as nothing is limited there.
    if (rx || ry) {
      const auto bx = rx.value_or(std::pair{-extent, extent});
      const auto by = ry.value_or(std::pair{-extent, extent});
      box(bx.first, bx.second, by.first, by.second, kOrange, "2 3", "your limits", true);
    }
    // SVG paints in document order, so the ok points come first and the failing ones lie on top of
    // them.
    for (const point& p : ok_points_) {
      svg += printf_string(
          "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" fill=\"%s\" fill-opacity=\"0.6\"/>", x.at(p.x),
          y.at(p.y), kBlue);
    }
    for (const point& p : failing_points_) {
      // The path draws a cross 4 pixels wide to the right of and below its starting point; the
      // shift by -2 in both directions centres it on the module's place.
      svg += printf_string(
          "<path d=\"M%.1f %.1fl4 4m-4 0l4 -4\" transform=\"translate(-2 -2)\" "
          "stroke=\"%s\" stroke-width=\"2.2\"/>",
          x.at(p.x), y.at(p.y), kVermillion);
    }
    svg += ticks(x, true, kH - kBottom, "r/g deviation from golden (%)", kH - 12);
    svg += ticks(y, false, kLeft, "b/g deviation from golden (%)", 18);
    // The legend sits at fixed pixels in the upper right corner and is painted last, over any
    // points there.
    svg += printf_string(
               "<circle cx=\"%d\" cy=\"%d\" r=\"3\" fill=\"%s\"/><text x=\"%d\" y=\"%d\">ok</text>",
               kW - 130, kTop + 16, kBlue, kW - 122, kTop + 20) +
           printf_string(
               "<path d=\"M%d %dl6 6m-6 0l6 -6\" stroke=\"%s\" stroke-width=\"2.2\"/>"
               "<text x=\"%d\" y=\"%d\">failing</text>",
               kW - 72, kTop + 13, kVermillion, kW - 62, kTop + 20);
    svg += "</svg>";
    h += "<section id=\"awb\"><h2>White balance</h2><div class=\"grid\">" +
         figure("scatter", "Deviation from the golden sample", svg, caption) + "</div></section>\n";
  }

  // 4. Histograms.
  h += "<section id=\"distributions\"><h2>Distributions</h2><div class=\"grid\">";
  {
    // The two ends of the range test are offered to each lot, but histogram_svg() draws only those
    // on its axis. For distances from 300 to 600 neither shows, so the caption names the range in
    // words.
    std::vector<marker> af = {{kAfRangeLow, "range test", kGrey},
                              {kAfRangeHigh, "range test", kGrey}};
    for (const marker& m : limit_markers(c_.bounds, "af.distance"))
      af.push_back(m);
    std::string note = " The plug-in's range test accepts 1 to 5114.";
    if (!bound_text(c_.bounds, "af.distance").empty())
      note += " Your limit: " + bound_text(c_.bounds, "af.distance") + ".";
    h += histogram_figure("hist-af", "Autofocus distance (macro \u2212 infinity)", distance_,
                          "distance (DAC codes)", "DAC codes", af, note);
  }
  // A single limit, lsc.falloff_pct, is drawn in the histograms of all four planes; the table
  // below shows the fall-off of the r plane alone.
  for (size_t p = 0; p < 4; ++p) {
    const std::string limit = bound_text(c_.bounds, "lsc.falloff_pct");
    h += histogram_figure(std::string("hist-falloff-") + kPlaneNames[p],
                          std::string("Lens-shading fall-off, ") + kPlaneLabels[p] + " plane",
                          falloff_[p], "corner mean / centre (%)", "%",
                          limit_markers(c_.bounds, "lsc.falloff_pct"),
                          limit.empty() ? "" : " Your limit: " + limit + ".");
  }
  {
    const std::string limit = bound_text(c_.bounds, "lsc.colour_shading_pct");
    h += histogram_figure("hist-colour", "Colour shading", colour_,
                          "largest R/G or B/G deviation from the centre (%)", "%",
                          limit_markers(c_.bounds, "lsc.colour_shading_pct"),
                          limit.empty() ? "" : " Your limit: " + limit + ".");
    const std::string ratio = bound_text(c_.bounds, "pdaf.centre_ratio");
    h += histogram_figure("hist-pdaf", "PDAF left/right gain at the centre", centre_ratio_,
                          "left / right gain (ratio)", "",
                          limit_markers(c_.bounds, "pdaf.centre_ratio"),
                          ratio.empty() ? "" : " Your limit: " + ratio + ".");
  }
  h += "</div></section>\n";

  // 5. Identical calibration.
  h += "<section id=\"identical\"><h2>Identical calibration</h2>";
  // A missing list, something other than an array, and an empty array all lead to the sentence
  // below.
  const json* groups = at(total, {"identical_calibration"});
  if (groups == nullptr || !groups->is_array() || groups->empty()) {
    h += "<p>No two files share white-balance codes or lens-shading planes.</p>";
  } else {
    h += "<p>" + std::to_string(groups->size()) +
         " groups of files with byte-identical calibration (a station that wrote one module's "
         "data into several):</p><ul>";
    for (const json& g : *groups) {
      // Indexing a const JSON object needs the key to exist, so each group must come with its list
      // of files.
      const json& files = g["files"];
      h += "<li><b>" +
           std::string(g.value("calibration", "") == "awb" ? "white-balance codes"
                                                           : "lens-shading planes") +
           "</b>, " + std::to_string(files.size()) + " files: ";
      // At most 100 names are written for a group, so 250 files give 100 names and "and 150 more".
      for (size_t i = 0; i < files.size() && i < 100; ++i)
        h += (i ? ", " : "") + xml_text(files[i].get<std::string>());
      if (files.size() > 100)
        h += printf_string(" and %zu more", files.size() - 100);
      h += "</li>";
    }
    h += "</ul>";
  }
  h += "</section>\n";

  // 6. The modules that need a look.
  h += "<section id=\"table\"><h2>Modules to look at</h2><p class=\"note\">Every failing, "
       "rejected, unreadable or warned module: " +
       std::to_string(rows_written_) + " rows; " + std::to_string(ok_left_out_) +
       " ok modules without warnings are left out (the CSV has them all). Click a column "
       "heading to sort.</p>";
  // The first number is how many heatmaps the page holds, the second how many readable modules in
  // the table came after the store was full.
  if (without_heatmap_ > 0) {
    h += printf_string(
        "<p class=\"note\" id=\"heatmap-note\">Heatmaps are included for the first %zu "
        "of these modules; %zu more have none here (<code>otptool check FILE "
        "--plot FILE.svg</code> draws any).</p>",
        heatmaps_.size(), without_heatmap_);
  }
  // Apart from "all" and "warned", which the script treats on their own, the option values are
  // compared with data-verdict and must be spelled like the status. "ok" finds only warned
  // modules, as the other ok ones have no row.
  h += "<div class=\"controls\"><label>Verdict <select id=\"verdict\"><option value=\"all\">all"
       "</option><option value=\"fail\">fail</option><option value=\"rejected\">rejected</option>"
       "<option value=\"unreadable\">unreadable</option><option value=\"warned\">with warnings"
       "</option><option value=\"ok\">ok (warned)</option></select></label> <span id=\"shown\">" +
       std::to_string(rows_written_) + "</span> shown</div>";
  // Eleven headings for the eleven cells of a row. The visible table starts empty: the script
  // moves rows into it from the template, which the browser parses but does not show. The 500 on
  // the button repeats the script's page size, so the two change together.
  h += "<div class=\"table-wrap\"><table "
       "id=\"modules\"><thead><tr><th>file</th><th>verdict</th><th>errors</th>"
       "<th>r/g dev. (%)</th><th>b/g dev. (%)</th><th>AF distance (DAC)</th>"
       "<th>R fall-off (%)</th><th>colour shading (%)</th><th>PDAF centre ratio</th>"
       "<th>warnings</th><th data-nosort>heatmaps</th></tr></thead><tbody></tbody></table>"
       "</div><p><button id=\"show-more\" hidden>Show 500 more</button> <span id=\"paging\">"
       "</span></p><template id=\"module-rows\"><table><tbody>\n";
  return h;
}

void html_report::page_rest(
    const std::function<void(std::string_view)>& out,
    const std::function<std::string(size_t, const std::string& id)>& heatmap) const {
  // The rewind takes the file from writing to reading, which C streams need between the two, and
  // starts at the first row. The rows then pass through a fixed buffer, so a long table is not
  // gathered in memory.
  if (rows_ != nullptr) {
    std::rewind(rows_);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, rows_)) > 0)
      out(std::string_view(buf, n));
  }
  // Closes what page_head() left open, innermost first, and must be sent even when there were no
  // rows.
  out("</tbody></table></template></section>\n");
  // The heatmaps wait as text until their row is opened: the page stays
  // light however many it holds.
  for (size_t k = 0; k < heatmaps_.size(); ++k) {
    // Each heatmap gets an id of its own, viridis-0, viridis-1 and so on, because several can be
    // open in the page at the same time.
    const std::string svg = heatmap(heatmaps_[k], "viridis-" + std::to_string(k));
    // A script element of type text/plain is neither run nor shown; the page's script reads its
    // text and puts it in as markup when the module is opened. An empty drawing is replaced by a
    // sentence, so the opened row is not blank.
    out("<script type=\"text/plain\" id=\"hm-" + std::to_string(k) + "\">" +
        (svg.empty() ? "<p>The image could not be read again.</p>" : svg) + "</script>\n");
  }
  // The script comes last because it looks up the table, the template and the controls as soon as
  // it runs, and they must be in the document by then.
  out(std::string("</main><script>") + kScript + "</script></body></html>\n");
}

}  // namespace otptool
