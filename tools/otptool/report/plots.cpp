#include "report/plots.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "io/names.h"
#include "io/printf_string.h"

namespace otptool {

std::string num(double v) {
  if (v == 0)
    v = 0;  // never "-0"
  if (v == std::trunc(v) && std::fabs(v) < 1e9)
    return printf_string("%.0f", v);
  return printf_string("%.4g", v);
}

double floor_to(double v, double step) {
  return std::floor(v / step) * step;
}
double ceil_to(double v, double step) {
  return std::ceil(v / step) * step;
}

namespace {

// A step of 1, 2 or 5 times a power of ten giving about `count` ticks.
double nice_step(double span, int count) {
  const double raw = span / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (raw <= m * power)
      return m * power;
  }
  return 10 * power;
}

}  // namespace

std::string ticks(const axis& a, bool horizontal, int other, const std::string& unit_label,
                  int label_at, bool whole) {
  std::string svg;
  size_t widest = 0;  // the longest tick label, in characters
  const double step = whole ? std::max(1.0, nice_step(a.hi - a.lo, 5)) : nice_step(a.hi - a.lo, 5);
  const double first = ceil_to(a.lo, step);
  for (int k = 0;; ++k) {
    double v = first + k * step;  // not summed: no drift, and a tick near 0 is 0
    if (v > a.hi + step * 1e-9)
      break;
    if (std::fabs(v) < step * 1e-9)
      v = 0;
    const double p = a.at(v);
    if (horizontal) {
      svg += printf_string("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" class=\"tick\"/>", p,
                           other, p, other + 5);
      svg += printf_string("<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">", p, other + 18) +
             num(v) + "</text>";
    } else {
      svg += printf_string("<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" class=\"tick\"/>",
                           other - 5, p, other, p);
      const std::string label = num(v);
      widest = std::max(widest, label.size());
      svg += printf_string("<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">", other - 8, p + 4) +
             label + "</text>";
    }
  }
  if (horizontal) {
    svg += printf_string("<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" class=\"axis\">",
                         (a.from + a.to) / 2, label_at) +
           xml_text(unit_label) + "</text>";
  } else {
    // Clear of the longest tick label (about 7 px a character at 12 px),
    // so that a five-digit count never sits under it.
    const int clear = other - 8 - static_cast<int>(7 * widest) - 9;
    svg += printf_string(
               "<text transform=\"translate(%d,%d) rotate(-90)\" text-anchor=\"middle\" "
               "class=\"axis\">",
               std::max(8, std::min(label_at, clear)), (a.from + a.to) / 2) +
           xml_text(unit_label) + "</text>";
  }
  return svg;
}

namespace {

struct drawing {
  std::string svg;
  std::string note;  // what the caption adds: the values counted at the ends
};

// The page keeps each value in single precision; the metrics have four
// decimals, which give back the value as the JSON writes it.
double rounded(float v) {
  return std::round(static_cast<double>(v) * 1e4) / 1e4;
}

// A histogram's range and bins.
struct bins {
  double lo, hi, width;
};

// A range a few wild values cannot stretch (the quartiles widened by three
// interquartile ranges), then to every limit that widens it, in bins of a
// round width (a bar per code for a few codes).
bins bins_of(const value_counts& values, const histogram_chart& chart) {
  auto quantile = [&](double q) {
    const uint64_t at =
        std::min(values.size() - 1, static_cast<uint64_t>(static_cast<double>(values.size()) * q));
    return rounded(values.at_rank(at));
  };
  const double q1 = quantile(0.25), q3 = quantile(0.75);
  double lo = std::max(rounded(values.min()), q1 - 3 * (q3 - q1));
  double hi = std::min(rounded(values.max()), q3 + 3 * (q3 - q1));
  for (const marker& b : chart.bounds) {  // every limit of the user's is drawn
    if (b.widens) {
      lo = std::min(lo, b.at);
      hi = std::max(hi, b.at);
    }
  }
  double top_inside = lo;  // the largest value the range holds
  for (const auto& [v, count] : values.counts()) {
    if (rounded(v) <= hi)
      top_inside = std::max(top_inside, rounded(v));
  }
  double bin;
  if (chart.integer && hi - lo < 30) {
    bin = 1;  // a bar per code, centred on it, over at least 11 codes
    const double pad = std::max(0.0, (10 - (hi - lo)) / 2);
    lo = std::floor(lo - pad) - 0.5;
    hi = std::ceil(hi + pad) + 0.5;
  } else {
    if (hi - lo < 1e-9) {
      lo -= 0.5;
      hi += 0.5;
    }
    bin = nice_step(hi - lo, 30);
    if (chart.integer)
      bin = std::max(1.0, std::round(bin));
    lo = floor_to(lo, bin);
    hi = std::max(ceil_to(hi, bin), lo + bin);
    if (hi <= top_inside)
      hi += bin;  // the largest value gets a bin of its own
  }
  return {lo, hi, bin};
}

// The lines drawn across a histogram at its bounds, each label on the
// first of two rows where it meets no other.
std::string bound_lines(const std::vector<marker>& bounds, const axis& x, int top, int bottom) {
  std::string out;
  std::vector<std::pair<double, const marker*>> drawn;
  for (const marker& b : bounds) {
    if (b.at >= x.lo && b.at <= x.hi)
      drawn.push_back({x.at(b.at), &b});
  }
  std::sort(drawn.begin(), drawn.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::array<double, 2> row_end = {-1e9, -1e9};
  for (const auto& [p, b] : drawn) {
    const double half = 3.2 * static_cast<double>(b->label.size());  // about 6.4 px a letter
    size_t row = row_end[0] <= p - half ? 0 : row_end[1] <= p - half ? 1 : 0;
    row_end[row] = p + half + 4;
    out += printf_string(
               "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"%s\" "
               "stroke-width=\"2\" stroke-dasharray=\"5 3\"/>",
               p, top, p, bottom, b->colour) +
           printf_string("<text x=\"%.1f\" y=\"%d\" class=\"bound\" text-anchor=\"middle\">", p,
                         top - 4 - 13 * static_cast<int>(row)) +
           xml_text(b->label) + "</text>";
  }
  return out;
}

drawing histogram_svg(const value_counts& values, const histogram_chart& chart,
                      const std::string& aria) {
  constexpr int kW = 560, kH = 310, kLeft = 60, kRight = 20, kTop = 36, kBottom = 52;
  constexpr int kOverflow = 44;  // room for a bar of the values beyond an end
  const auto [lo, hi, bin] = bins_of(values, chart);
  const size_t n = static_cast<size_t>(std::llround((hi - lo) / bin));
  std::vector<size_t> counts(n, 0);
  size_t below = 0, above = 0;
  // A value on a bin's lower edge belongs to that bin, whatever the
  // rounding of the division.
  for (const auto& [v, count] : values.counts()) {
    const double at = std::floor((rounded(v) - lo) / bin + 1e-4);
    if (at < 0)
      below += count;
    else if (at >= static_cast<double>(n))
      above += count;
    else
      counts[static_cast<size_t>(at)] += count;
  }
  const size_t top = std::max({*std::max_element(counts.begin(), counts.end()), below, above});
  const int left = kLeft + (below ? kOverflow : 0), right = kW - kRight - (above ? kOverflow : 0);
  const axis x{lo, hi, left, right};
  const axis y{0, static_cast<double>(std::max<size_t>(top, 1)), kH - kBottom, kTop};
  drawing d;
  std::string& svg = d.svg;
  // The metric and the bins' edges, as the script needs them to put each
  // listed module in its bin as this drawing did.
  const std::string binned =
      chart.metric.empty() ? ""
                           : " data-metric=\"" + xml_text(chart.metric) + "\"" +
                                 printf_string(" data-lo=\"%.17g\" data-bin=\"%.17g\"", lo, bin);
  // A histogram whose bins filter the table holds controls: a group, not
  // an image, so that they are reached.
  svg = printf_string("<svg class=\"plot\" viewBox=\"0 0 %d %d\" role=\"%s\"", kW, kH,
                      chart.metric.empty() ? "img" : "group") +
        binned + " aria-label=\"" + xml_text(aria) + "\">";
  auto bar = [&](double x0, double x1, size_t count, const char* colour, const std::string& tip) {
    const double y0 = y.at(static_cast<double>(count));
    svg += printf_string("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\">",
                         x0, y0, std::max(x1 - x0 - 1, 1.0), y.at(0) - y0, colour) +
           "<title>" + xml_text(tip) + ": " + std::to_string(count) + "</title></rect>";
  };
  for (size_t i = 0; i < n; ++i) {
    if (counts[i] == 0)
      continue;
    const std::string range = num(lo + i * bin) + " to " + num(lo + (i + 1) * bin);
    if (!chart.metric.empty())
      svg += printf_string(
                 "<g class=\"filter\" data-bin=\"%zu\" role=\"button\" tabindex=\"0\" "
                 "aria-label=\"",
                 i) +
             xml_text("list the modules with " + chart.metric + " from " + range +
                      printf_string(" (%zu)", counts[i])) +
             "\">";
    bar(x.at(lo + i * bin), x.at(lo + (i + 1) * bin), counts[i], kBlue, range);
    if (!chart.metric.empty())
      svg += "</g>";
  }
  // The values beyond the range, each end's in a grey bar of its own.
  auto overflow = [&](size_t count, int x0, const char* where, const std::string& edge) {
    bar(x0, x0 + 26, count, kGrey, std::string(where) + " " + edge);
    svg += printf_string("<text x=\"%d\" y=\"%.1f\" text-anchor=\"middle\">%zu</text>", x0 + 13,
                         y.at(static_cast<double>(count)) - 4, count) +
           printf_string("<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" class=\"bound\">%s</text>",
                         x0 + 13, kH - kBottom + 18, where);
    d.note += printf_string(" %zu %s %s ", count, count == 1 ? "module" : "modules", where) + edge +
              (chart.unit.empty() ? "" : " " + chart.unit) + ", counted in the grey bar.";
  };
  if (below)
    overflow(below, kLeft, "below", num(lo));
  if (above)
    overflow(above, right + kOverflow - 26, "above", num(hi));
  svg += printf_string("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" class=\"frame\"/>", kLeft,
                       kH - kBottom, kW - kRight, kH - kBottom);
  svg += printf_string("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" class=\"frame\"/>", kLeft,
                       kTop, kLeft, kH - kBottom);
  svg += ticks(x, true, kH - kBottom, chart.x_label, kH - 10, chart.integer);
  svg += ticks(y, false, kLeft, "modules", 14, true);
  svg += bound_lines(chart.bounds, x, kTop, kH - kBottom);
  svg += "</svg>";
  return d;
}

std::string series_caption(const value_counts& v, const std::string& unit) {
  if (v.empty())
    return "No module with this section valid.";
  const std::string u = unit.empty() ? "" : " " + unit;
  std::string caption = printf_string("%llu %s: median ", static_cast<unsigned long long>(v.size()),
                                      v.size() == 1 ? "module" : "modules") +
                        num(v.median()) + u + ", range " + num(v.min()) + " to " + num(v.max()) +
                        u + ".";
  if (v.grouped() != 0)
    caption += printf_string(" (More than %zu distinct values: grouped to %d significant digits.)",
                             v.max_distinct(), v.grouped());
  return caption;
}

}  // namespace

std::string figure(const std::string& id, const std::string& heading, const std::string& plot,
                   const std::string& caption) {
  return "<figure id=\"" + id + "\"><h3>" + xml_text(heading) + "</h3>" + plot + "<figcaption>" +
         xml_text(caption) + "</figcaption></figure>\n";
}

std::string histogram_figure(const histogram_chart& chart, const value_counts& values) {
  std::string caption = series_caption(values, chart.unit) + chart.bounds_note;
  if (values.empty())
    return figure(chart.id, chart.heading, "<p class=\"none\">No data.</p>", caption);
  const drawing d = histogram_svg(values, chart, caption);
  caption += d.note;
  return figure(chart.id, chart.heading, d.svg, caption);
}

}  // namespace otptool
