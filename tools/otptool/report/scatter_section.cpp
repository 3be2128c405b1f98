#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "io/names.h"
#include "io/printf_string.h"
#include "otp/wbdata.h"
#include "report/page_sections.h"
#include "report/plots.h"

namespace otptool {

namespace {

// The plug-in's white-balance tolerance in per cent (15), to the hundredth
// its single-precision bound stands for.
const double kAwbTolerancePct = std::round(static_cast<double>(awb_tolerance) * 1e4) / 100;
const std::string kAwbToleranceText = printf_string("%g", kAwbTolerancePct);
// A name as part of the page's address (#file=...): every byte but letters,
// digits and "-._~/" percent-encoded.
std::string url_component(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::strchr("-._~/", c) != nullptr)
      out += static_cast<char>(c);
    else
      out += printf_string("%%%02X", c);
  }
  return out;
}

// The user's box on the scatter, where their limits bound either ratio.
struct user_box {
  std::optional<std::pair<double, double>> rx, ry;
};

// A range that a few wild modules cannot stretch: the points' distance
// from 0 up to its upper quartile plus three interquartile ranges (or the
// farthest point, if nearer), widened to the tolerance and the user's
// limits; points beyond are drawn at the edge and counted.
double scatter_extent(const lot_distributions& d, const limits& bounds, user_box& box) {
  double extent = 20;
  auto widen = [&](double v) { extent = std::max(extent, std::fabs(v)); };
  if (!d.points.empty()) {
    std::vector<double> far(d.points.size());
    std::transform(
        d.points.begin(), d.points.end(), far.begin(), [](const lot_distributions::point& p) {
          return std::max(std::fabs(static_cast<double>(p.x)), std::fabs(static_cast<double>(p.y)));
        });
    auto quantile = [&](double q) {
      const size_t at = std::min(far.size() - 1, static_cast<size_t>(far.size() * q));
      std::nth_element(far.begin(), far.begin() + static_cast<long>(at), far.end());
      return far[at];
    };
    const double q1 = quantile(0.25), q3 = quantile(0.75);
    widen(std::min(*std::max_element(far.begin(), far.end()), q3 + 3 * (q3 - q1)));
  }
  for (auto [key, range] : {std::pair{"awb.r_over_g_deviation_pct", &box.rx},
                            std::pair{"awb.b_over_g_deviation_pct", &box.ry}}) {
    const auto b = bounds.find(key);
    if (b == bounds.end())
      continue;
    *range = b->second.interval();
    widen((*range)->first);
    widen((*range)->second);
  }
  return ceil_to(extent * 1.05, 5);
}

// The points, within tolerance under, crosses over; a module the table
// lists links to its row (the page's address names it, and the table shows
// it alone).
std::string scatter_points(const lot_distributions& d, const axis& x, const axis& y,
                           double extent) {
  std::string svg;
  auto clamp = [&](double v) { return std::clamp(v, -extent, extent); };
  auto tip = [](const lot_distributions::point& p) {
    return "<title>" + xml_text(p.name.substr(0, 160)) + ": r/g " + num(p.x) + " %, b/g " +
           num(p.y) + " %</title>";
  };
  auto mark = [&](const lot_distributions::point& p, const std::string& shape) {
    svg += p.listed ? "<a tabindex=\"-1\" href=\"#file=" + xml_text(url_component(p.name)) + "\">" +
                          shape + "</a>"
                    : shape;
  };
  for (const lot_distributions::point& p : d.points) {
    if (!p.outside) {
      mark(p, printf_string(
                  "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" fill=\"%s\" fill-opacity=\"0.6\">",
                  x.at(clamp(p.x)), y.at(clamp(p.y)), kBlue) +
                  tip(p) + "</circle>");
    }
  }
  for (const lot_distributions::point& p : d.points) {
    if (p.outside) {
      mark(p, printf_string("<path d=\"M%.1f %.1fl4 4m-4 0l4 -4\" transform=\"translate(-2 -2)\" "
                            "stroke=\"%s\" stroke-width=\"2.2\">",
                            x.at(clamp(p.x)), y.at(clamp(p.y)), kVermillion) +
                  tip(p) + "</path>");
    }
  }
  return svg;
}

}  // namespace

// The white-balance scatter.
std::string white_balance_section(const lot_distributions& d, const limits& bounds) {
  user_box user;
  const double extent = scatter_extent(d, bounds, user);
  constexpr int kW = 560, kH = 500, kLeft = 64, kBottom = 56, kTop = 16, kRight = 16;
  const axis x{-extent, extent, kLeft, kW - kRight};
  const axis y{-extent, extent, kH - kBottom, kTop};
  size_t beyond = 0;
  for (const lot_distributions::point& p : d.points)
    beyond += std::fabs(p.x) > extent || std::fabs(p.y) > extent;
  const std::string caption =
      printf_string("%zu %s with white balance; %zu outside the plug-in's ", d.awb_modules,
                    d.awb_modules == 1 ? "module" : "modules", d.awb_outside) +
      "\u00b1" + kAwbToleranceText +
      " % tolerance (crosses). Drawn: " + std::to_string(d.points.size()) + " of them" +
      (d.stride > 1 ? printf_string(" (one in %zu, thinned alike)", d.stride) : std::string()) +
      (beyond > 0 ? printf_string("; %zu beyond the axes, drawn at their edge", beyond)
                  : std::string()) +
      ".";
  // The metrics on the axes, as a module's details name them, and the
  // frame they span: a region drawn on the plot lists the table's modules
  // in it.
  std::string svg =
      printf_string("<svg class=\"plot\" viewBox=\"0 0 %d %d\" role=\"img\"", kW, kH) +
      " data-x-metric=\"" + metric_label(metric_id::awb_r_over_g_deviation) +
      "\" data-y-metric=\"" + metric_label(metric_id::awb_b_over_g_deviation) +
      printf_string("\" data-extent=\"%.17g\" data-frame=\"%d %d %d %d\"", extent, kLeft, kTop,
                    kW - kRight, kH - kBottom) +
      " aria-label=\"" + xml_text(caption) + "\">";
  svg += printf_string(
      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" class=\"frame\"/>", kLeft,
      kTop, kW - kLeft - kRight, kH - kTop - kBottom);
  // Each box's label goes where the fewest points are, of its inside
  // corners and the places just outside its top and bottom edges, and is
  // drawn over the points, on a halo of the ground, so that the cloud never
  // hides it; the second label keeps clear of the first.
  std::string labels;
  std::vector<std::array<double, 4>> taken;  // the labels placed: left, top, right, bottom
  auto box = [&](double x0, double x1, double y0, double y1, const char* colour, const char* dash,
                 const std::string& label) {
    svg += printf_string(
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
        "stroke=\"%s\" stroke-width=\"2\" stroke-dasharray=\"%s\"/>",
        x.at(x0), y.at(y1), x.at(x1) - x.at(x0), y.at(y0) - y.at(y1), colour, dash);
    const double w = 6.2 * static_cast<double>(label.size()), h = 12;
    const double left = x.at(x0), right = x.at(x1), top = y.at(y1), bottom = y.at(y0);
    // Each candidate's baseline's left end.
    const std::array<std::pair<double, double>, 6> at = {{{left + 5, top + 14},
                                                          {right - 5 - w, top + 14},
                                                          {left + 5, bottom - 6},
                                                          {right - 5 - w, bottom - 6},
                                                          {left + 2, top - 5},
                                                          {left + 2, bottom + 14}}};
    size_t best = 0, fewest = SIZE_MAX;
    for (size_t k = 0; k < at.size(); ++k) {
      const auto [lx, ly] = at[k];
      if (lx < kLeft || lx + w > kW - kRight || ly - h < kTop || ly > kH - kBottom)
        continue;
      size_t under = 0;
      for (const lot_distributions::point& pt : d.points) {
        const double px = x.at(std::clamp(static_cast<double>(pt.x), -extent, extent));
        const double py = y.at(std::clamp(static_cast<double>(pt.y), -extent, extent));
        under += px >= lx - 3 && px <= lx + w + 3 && py >= ly - h - 3 && py <= ly + 4;
      }
      for (const auto& t : taken)
        under += (lx < t[2] && t[0] < lx + w && ly - h < t[3] && t[1] < ly) ? 1'000'000 : 0;
      if (under < fewest) {
        fewest = under;
        best = k;
      }
    }
    const auto [lx, ly] = at[best];
    taken.push_back({lx, ly - h, lx + w, ly});
    labels += printf_string("<text x=\"%.1f\" y=\"%.1f\" class=\"bound over\">", lx, ly) +
              xml_text(label) + "</text>";
  };
  box(-kAwbTolerancePct, kAwbTolerancePct, -kAwbTolerancePct, kAwbTolerancePct, kGrey, "6 3",
      "plug-in tolerance \u00b1" + kAwbToleranceText + " %");
  if (user.rx || user.ry) {
    const auto bx = user.rx.value_or(std::pair{-extent, extent});
    const auto by = user.ry.value_or(std::pair{-extent, extent});
    box(bx.first, bx.second, by.first, by.second, kOrange, "2 3", "your limits");
  }
  svg += scatter_points(d, x, y, extent);
  svg += labels;
  svg += ticks(x, true, kH - kBottom, "r/g deviation from golden (%)", kH - 12);
  svg += ticks(y, false, kLeft, "b/g deviation from golden (%)", 18);
  svg += printf_string(
             "<circle cx=\"%d\" cy=\"%d\" r=\"3\" fill=\"%s\"/><text x=\"%d\" y=\"%d\">within"
             "</text>",
             kW - 170, kTop + 16, kBlue, kW - 162, kTop + 20) +
         printf_string(
             "<path d=\"M%d %dl6 6m-6 0l6 -6\" stroke=\"%s\" stroke-width=\"2.2\"/>"
             "<text x=\"%d\" y=\"%d\">outside</text>",
             kW - 100, kTop + 13, kVermillion, kW - 90, kTop + 20);
  svg += "</svg>";
  return "<section id=\"awb\"><h2>White balance</h2><div class=\"grid\">" +
         figure("scatter", "Deviation from the golden sample", svg, caption) +
         "</div><p class=\"note screen-only\">Drag across the plot to list the table's modules "
         "in that region, or type it (a bound left empty is open):</p>"
         "<form class=\"region-form screen-only\" id=\"region-form\">"
         "<label>r/g from <input type=\"number\" step=\"any\" name=\"x0\" aria-label=\"r/g "
         "from %\"></label> "
         "<label>to <input type=\"number\" step=\"any\" name=\"x1\" aria-label=\"r/g to "
         "%\"> %</label>, "
         "<label>b/g from <input type=\"number\" step=\"any\" name=\"y0\" aria-label=\"b/g "
         "from %\"></label> "
         "<label>to <input type=\"number\" step=\"any\" name=\"y1\" aria-label=\"b/g to "
         "%\"> %</label> "
         "<button type=\"submit\">List</button></form></section>\n";
}

}  // namespace otptool
