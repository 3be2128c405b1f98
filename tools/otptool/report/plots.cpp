#include "report/plots.h"

#include <algorithm>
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

double median(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (static_cast<double>(v[n / 2 - 1]) + v[n / 2]) / 2;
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

std::string histogram_svg(const std::vector<float>& singles, const std::vector<marker>& bounds,
                          const std::string& x_label, const std::string& aria) {
  constexpr int kW = 560, kH = 300, kLeft = 60, kRight = 20, kTop = 22, kBottom = 52;
  // The page keeps each value in single precision; the metrics have four
  // decimals, which give back the value as the JSON writes it.
  std::vector<double> values(singles.size());
  std::transform(singles.begin(), singles.end(), values.begin(),
                 [](float v) { return std::round(static_cast<double>(v) * 1e4) / 1e4; });
  const auto [lo_it, hi_it] = std::minmax_element(values.begin(), values.end());
  double lo = *lo_it, hi = *hi_it;
  double top_value = hi;
  for (const marker& b : bounds) {  // every limit of the user's is drawn
    if (b.widens) {
      lo = std::min(lo, b.at);
      hi = std::max(hi, b.at);
    }
  }
  if (hi - lo < 1e-9) {
    lo -= 0.5;
    hi += 0.5;
  }
  const double bin = nice_step(hi - lo, 30);
  lo = floor_to(lo, bin);
  hi = std::max(ceil_to(hi, bin), lo + bin);
  if (hi == top_value)
    hi += bin;  // the largest value gets a bin of its own
  const size_t n = static_cast<size_t>(std::llround((hi - lo) / bin));
  std::vector<size_t> counts(n, 0);
  // A value on a bin's lower edge belongs to that bin, whatever the
  // rounding of the division.
  for (double v : values) {
    const double at = std::floor((v - lo) / bin + 1e-4);
    ++counts[std::min(n - 1, static_cast<size_t>(std::max(0.0, at)))];
  }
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
  svg += ticks(y, false, kLeft, "modules", 14, true);
  for (const marker& b : bounds) {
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

std::string figure(const std::string& id, const std::string& heading, const std::string& plot,
                   const std::string& caption) {
  return "<figure id=\"" + id + "\"><h3>" + xml_text(heading) + "</h3>" + plot + "<figcaption>" +
         xml_text(caption) + "</figcaption></figure>\n";
}

namespace {

std::string series_caption(const std::vector<float>& v, const std::string& unit) {
  if (v.empty())
    return "No module with this section valid.";
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  const std::string u = unit.empty() ? "" : " " + unit;
  return printf_string("%zu %s: median ", v.size(), v.size() == 1 ? "module" : "modules") +
         num(median(v)) + u + ", range " + num(*lo) + " to " + num(*hi) + u + ".";
}

}  // namespace

std::string histogram_figure(const std::string& id, const std::string& heading,
                             const std::vector<float>& v, const std::string& x_label,
                             const std::string& unit, const std::vector<marker>& bounds,
                             const std::string& bounds_note) {
  const std::string caption = series_caption(v, unit) + bounds_note;
  const std::string plot =
      v.empty() ? "<p class=\"none\">No data.</p>" : histogram_svg(v, bounds, x_label, caption);
  return figure(id, heading, plot, caption);
}

}  // namespace otptool
