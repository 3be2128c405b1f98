#include "report/svg_plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "io/names.h"
#include "report/png.h"

namespace otptool {

namespace {

constexpr int kRows = otp_map::mesh_rows;
constexpr int kColumns = otp_map::mesh_columns;
constexpr int kCell = 22;
constexpr int kPanelWidth = kColumns * kCell + 80;  // map, colour bar and its labels
constexpr int kPanelHeight = kRows * kCell + 48;
constexpr int kMargin = 24;
constexpr int kTitleHeight = 56;

struct rgb {
  double r, g, b;
};

// Viridis, sampled at five stops: dark for low values, yellow for high,
// legible for colour-blind readers and in greyscale.
rgb colour_at(double t) {
  static constexpr std::array<rgb, 5> stops = {
      {{68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}}};
  t = std::clamp(t, 0.0, 1.0) * (stops.size() - 1);
  const size_t i = std::min(static_cast<size_t>(t), stops.size() - 2);
  const double f = t - static_cast<double>(i);
  const rgb& a = stops[i];
  const rgb& b = stops[i + 1];
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

std::string hex(const rgb& c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(c.r + 0.5),
                static_cast<int>(c.g + 0.5), static_cast<int>(c.b + 0.5));
  return buf;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

struct panel {
  std::string title;
  std::vector<double> values;  // empty: section not converted in this run
};

void draw_panel(std::ostringstream& svg, const panel& p, int x, int y, const std::string& scale_id,
                plot_cells cells) {
  svg << "<g transform=\"translate(" << x << "," << y << ")\">\n";
  svg << "<text class=\"panel\" x=\"0\" y=\"14\">" << xml_text(p.title) << "</text>\n";
  const int top = 24;
  if (p.values.empty()) {
    svg << "<rect x=\"0\" y=\"" << top << "\" width=\"" << kColumns * kCell << "\" height=\""
        << kRows * kCell << "\" class=\"missing\"/>\n";
    svg << "<text class=\"note\" x=\"" << kColumns * kCell / 2 << "\" y=\""
        << top + kRows * kCell / 2
        << "\" text-anchor=\"middle\">not converted in this run</text>\n</g>\n";
    return;
  }
  const auto [lo_it, hi_it] = std::minmax_element(p.values.begin(), p.values.end());
  const double lo = *lo_it;
  const double hi = *hi_it;
  const double span = hi > lo ? hi - lo : 1.0;
  if (cells == plot_cells::picture) {
    // One pixel per cell, scaled up without smoothing: the same colours as
    // the cells' rectangles, in a fraction of the bytes.
    std::vector<uint8_t> pixels;
    for (double v : p.values) {
      const rgb c = colour_at((v - lo) / span);
      for (double channel : {c.r, c.g, c.b})
        pixels.push_back(static_cast<uint8_t>(channel + 0.5));
    }
    svg << "<image x=\"0\" y=\"" << top << "\" width=\"" << kColumns * kCell << "\" height=\""
        << kRows * kCell << "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" "
        << "href=\"data:image/png;base64," << base64(png_rgb(kColumns, kRows, pixels))
        << "\"><title>" << xml_text(p.title) << ": " << number(lo) << " to " << number(hi)
        << ", centre " << number(p.values[otp_map::mesh_centre]) << "</title></image>\n";
  }
  for (int k = 0; cells == plot_cells::rectangles && k < kRows * kColumns; ++k) {
    const int row = k / kColumns;
    const int col = k % kColumns;
    const double v = p.values[static_cast<size_t>(k)];
    svg << "<rect x=\"" << col * kCell << "\" y=\"" << top + row * kCell << "\" width=\"" << kCell
        << "\" height=\"" << kCell << "\" fill=\"" << hex(colour_at((v - lo) / span))
        << "\"><title>" << xml_text(p.title) << " row " << row << ", column " << col << ": "
        << number(v) << "</title></rect>\n";
  }
  // Colour bar, high at the top.
  const int bar_x = kColumns * kCell + 12;
  const int bar_h = kRows * kCell;
  svg << "<rect x=\"" << bar_x << "\" y=\"" << top << "\" width=\"12\" height=\"" << bar_h
      << "\" fill=\"url(#" << scale_id << ")\"/>\n";
  svg << "<text class=\"scale\" x=\"" << bar_x + 16 << "\" y=\"" << top + 9 << "\">" << number(hi)
      << "</text>\n";
  svg << "<text class=\"scale\" x=\"" << bar_x + 16 << "\" y=\"" << top + bar_h << "\">"
      << number(lo) << "</text>\n";
  svg << "</g>\n";
}

}  // namespace

std::string calibration_svg(const entry_record& r, const std::string& scale_id, plot_cells cells) {
  const converted_record& rec = *r.converted;
  const bool lsc = r.valid(kLsc);
  const bool pdaf = r.valid(kPdaf);
  constexpr size_t kPoints = otp_map::mesh_points;
  auto floats = [&](const float* v) {
    return lsc ? std::vector<double>(v, v + kPoints) : std::vector<double>{};
  };
  auto gains = [&](const uint16_t* v) {
    return pdaf ? std::vector<double>(v, v + kPoints) : std::vector<double>{};
  };
  const lsc_mesh_table& t = rec.lsc;
  const std::vector<panel> panels = {
      {"Lens shading R", floats(t.r_gain)},
      {"Lens shading Gr", floats(t.gr_gain)},
      {"Lens shading Gb", floats(t.gb_gain)},
      {"Lens shading B", floats(t.b_gain)},
      {"PDAF left gain map", gains(rec.pdaf.Left_GainMap)},
      {"PDAF right gain map", gains(rec.pdaf.Right_GainMap)},
  };
  // Lens shading in the first row, PDAF in the second.
  constexpr int kPerRow = 4;
  const int width = kMargin * 2 + kPerRow * kPanelWidth;
  const int height = kTitleHeight + 2 * kPanelHeight + kMargin;

  std::string heading = to_string(r.status);
  if (r.status == verdict::fail) {
    char mask[16];
    std::snprintf(mask, sizeof mask, " (0x%02x)", r.mask);
    heading += mask;
  }
  std::ostringstream svg;
  // Its style is scoped to its own root, so that a page holding it keeps
  // its own.
  const std::string root = "#" + scale_id + "-map";
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"" << scale_id << "-map\" width=\"" << width
      << "\" height=\"" << height << "\" viewBox=\"0 0 " << width << " " << height
      << "\" font-family=\"sans-serif\">\n";
  svg << "<title>" << xml_text(r.file) << ": " << xml_text(heading) << "</title>\n";
  svg << "<style>";
  for (const char* rule :
       {".heading{font-size:20px;font-weight:bold}", ".sub{font-size:13px;fill:#444}",
        ".panel{font-size:14px;font-weight:bold}", ".scale{font-size:11px;fill:#333}",
        ".note{font-size:13px;fill:#666}", ".missing{fill:#eee;stroke:#bbb}",
        "rect:hover{stroke:#000;stroke-width:1.5}"})
    svg << root << " " << rule;
  svg << "</style>\n";
  // The colour scale, top (high) to bottom (low), at the stops colour_at uses.
  svg << "<defs><linearGradient id=\"" << scale_id << "\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
  for (int i = 0; i <= 4; ++i) {
    svg << "<stop offset=\"" << i * 25 << "%\" stop-color=\"" << hex(colour_at(i / 4.0)) << "\"/>";
  }
  svg << "</linearGradient></defs>\n";
  svg << "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
  svg << "<text class=\"heading\" x=\"" << kMargin << "\" y=\"28\">" << xml_text(r.file) << " — "
      << xml_text(heading) << "</text>\n";
  svg << "<text class=\"sub\" x=\"" << kMargin << "\" y=\"46\">"
      << (cells == plot_cells::rectangles
              ? "13 x 17 mesh per map, each on its own colour scale; hover a cell for its value"
              : "13 x 17 mesh per map, each on its own colour scale (low dark, high yellow)")
      << "</text>\n";
  for (size_t i = 0; i < panels.size(); ++i) {
    const int row = i < 4 ? 0 : 1;
    const int col = static_cast<int>(i < 4 ? i : i - 4);
    const int x = kMargin + col * kPanelWidth;
    const int y = kTitleHeight + row * kPanelHeight;
    draw_panel(svg, panels[i], x, y, scale_id, cells);
  }
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace otptool
