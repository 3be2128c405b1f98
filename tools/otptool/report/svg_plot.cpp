/*
 * Draws one entry's calibration maps as a single SVG text. calibration_svg asks panels_of for a
 * list of panels, writes the style, the two colour gradients and the headings, then places each
 * panel on a grid and has draw_panel write it. Given the lot's medians, panels_of appends a second
 * set of panels holding deviations in per cent. The order of that list decides the layout, and the
 * gradients' ids, built from scale_id, tie each colour bar to the definitions written before it.
 */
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

// The mesh's size comes from the map type, but the subtitle in calibration_svg spells out 13 x 17
// and has to change with it.
constexpr int kRows = otp_map::mesh_rows;
constexpr int kColumns = otp_map::mesh_columns;
constexpr int kCell = 22;
constexpr int kPanelWidth = kColumns * kCell + 80;  // map, colour bar and its labels
// Of the 48 pixels beyond the cells, 24 lie above them for the title (`top` in draw_panel) and the
// rest part one row of panels from the next.
constexpr int kPanelHeight = kRows * kCell + 48;
constexpr int kMargin = 24;
constexpr int kTitleHeight = 56;

struct rgb {
  double r, g, b;
};

using palette = std::array<rgb, 5>;
// Viridis, sampled at five stops: dark for low values, yellow for high,
// legible for colour-blind readers and in greyscale.
constexpr palette kViridis = {
    {{68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}}};
// A deviation either side of 0: blue below, white at 0, red above (ColorBrewer's
// RdBu, safe for colour-blind readers).
constexpr palette kDiverging = {
    {{33, 102, 172}, {146, 197, 222}, {247, 247, 247}, {244, 165, 130}, {178, 24, 43}}};

// Maps t from 0 to 1 onto the five stops, blending the two neighbours: 0.6 becomes 2.4, so stop 2
// is mixed with 40 % of stop 3. The index stops at the last but one, so that t = 1 still has a
// right-hand neighbour and takes it whole. Clamping does not remove a NaN, so callers test for
// finite values first.
rgb colour_at(double t, const palette& stops = kViridis) {
  t = std::clamp(t, 0.0, 1.0) * (stops.size() - 1);
  const size_t i = std::min(static_cast<size_t>(t), stops.size() - 2);
  const double f = t - static_cast<double>(i);
  const rgb& a = stops[i];
  const rgb& b = stops[i + 1];
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

// The buffer fits '#', six digits and the terminator, which holds while channels stay within 0 to
// 255, as blends of the stops do.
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

// A colour bar's end in the room beside it: three significant digits.
std::string short_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

// One heatmap to draw. The values are either empty or a full mesh, row by row, since draw_panel
// indexes them by row and column.
struct panel {
  std::string title;
  std::vector<double> values;  // empty: section not converted in this run
  // A deviation from the lot's median, in %: on a scale even about 0.
  bool deviation = false;
  // Shown in place of the map when there are no values.
  std::string missing = "not converted in this run";
};

// Writes one panel with its top left corner at x, y. The scale_id must be the one calibration_svg
// named its gradients with, or the colour bar finds no fill.
void draw_panel(std::ostringstream& svg, const panel& p, int x, int y, const std::string& scale_id,
                plot_cells cells) {
  // The group shifts the origin, so the coordinates below are the panel's own. Both ways out of
  // the function have to close it.
  svg << "<g transform=\"translate(" << x << "," << y << ")\">\n";
  svg << "<text class=\"panel\" x=\"0\" y=\"14\">" << xml_text(p.title) << "</text>\n";
  const int top = 24;
  if (p.values.empty()) {
    svg << "<rect x=\"0\" y=\"" << top << "\" width=\"" << kColumns * kCell << "\" height=\""
        << kRows * kCell << "\" class=\"missing\"/>\n";
    svg << "<text class=\"note\" x=\"" << kColumns * kCell / 2 << "\" y=\""
        << top + kRows * kCell / 2 << "\" text-anchor=\"middle\">" << xml_text(p.missing)
        << "</text>\n</g>\n";
    return;
  }
  // A deviation from a median of 0 is none: such a cell is grey.
  double low = INFINITY, high = -INFINITY;
  // Cells that are not finite are left out of the range, as an infinite one would flatten the
  // colours of the others.
  for (double v : p.values) {
    if (std::isfinite(v)) {
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  // Without a finite cell the range is still infinite; 0 to 0 gives the labels something to print.
  if (!std::isfinite(low))
    low = high = 0;
  // The measured range stays in low and high for the picture's title, while lo and hi become the
  // scale's ends.
  double lo = low;
  double hi = high;
  const palette& colours = p.deviation ? kDiverging : kViridis;
  if (p.deviation) {
    // Deviations from -3 to 1.5 get a scale of -3 to 3, which puts 0 at the middle stop, white.
    // The floor of 0.01 keeps the scale open when each deviation is 0.
    hi = std::max({std::fabs(lo), std::fabs(hi), 0.01});
    lo = -hi;
  }
  // A map of equal values would divide 0 by 0; with a span of 1 its cells take the lowest colour.
  const double span = hi > lo ? hi - lo : 1.0;
  const std::string unit = p.deviation ? " %" : "";
  if (cells == plot_cells::picture) {
    // One pixel per cell, scaled up without smoothing: the same colours as
    // the cells' rectangles, in a fraction of the bytes.
    std::vector<uint8_t> pixels;
    // Values already run row by row, the order png_rgb expects. Adding 0.5 rounds as hex does, so
    // both ways of drawing agree on the colour.
    for (double v : p.values) {
      const rgb c = std::isfinite(v) ? colour_at((v - lo) / span, colours) : rgb{187, 187, 187};
      for (double channel : {c.r, c.g, c.b})
        pixels.push_back(static_cast<uint8_t>(channel + 0.5));
    }
    svg << "<image x=\"0\" y=\"" << top << "\" width=\"" << kColumns * kCell << "\" height=\""
        << kRows * kCell << "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" "
        << "href=\"data:image/png;base64," << base64(png_rgb(kColumns, kRows, pixels))
        << "\"><title>" << xml_text(p.title) << ": " << number(low) << unit << " to "
        << number(high) << unit << ", centre " << number(p.values[otp_map::mesh_centre]) << unit
        << "</title></image>\n";
  }
  // The first condition skips the loop when the picture was drawn instead. With 17 columns, k = 20
  // is row 1, column 3.
  for (int k = 0; cells == plot_cells::rectangles && k < kRows * kColumns; ++k) {
    const int row = k / kColumns;
    const int col = k % kColumns;
    const double v = p.values[static_cast<size_t>(k)];
    svg << "<rect x=\"" << col * kCell << "\" y=\"" << top + row * kCell << "\" width=\"" << kCell
        << "\" height=\"" << kCell << "\" fill=\""
        << hex(std::isfinite(v) ? colour_at((v - lo) / span, colours) : rgb{187, 187, 187})
        << "\"><title>" << xml_text(p.title) << " row " << row << ", column " << col << ": "
        << number(v) << unit << "</title></rect>\n";
  }
  // Colour bar, high at the top.
  const int bar_x = kColumns * kCell + 12;
  const int bar_h = kRows * kCell;
  // The suffix has to match the id of the second gradient in calibration_svg.
  svg << "<rect x=\"" << bar_x << "\" y=\"" << top << "\" width=\"12\" height=\"" << bar_h
      << "\" fill=\"url(#" << scale_id << (p.deviation ? "-dev" : "") << ")\"/>\n";
  svg << "<text class=\"scale\" x=\"" << bar_x + 16 << "\" y=\"" << top + 9 << "\">"
      << (p.deviation ? "+" : "") << (p.deviation ? short_number(hi) : number(hi)) << unit
      << "</text>\n";
  svg << "<text class=\"scale\" x=\"" << bar_x + 16 << "\" y=\"" << top + bar_h << "\">"
      << (p.deviation ? short_number(lo) : number(lo)) << unit << "</text>\n";
  svg << "</g>\n";
}

// What the deviations are taken against.
std::string medians_note(const median_maps& m) {
  std::string note =
      "; below, each cell's deviation from its median over the lot's modules with the section "
      "valid (";
  // One count is read from each group of maps: index 0 for lens shading, index 4 for PDAF, the
  // same split the layout uses.
  note.append(std::to_string(m.modules[0])).append(" lens shading, ");
  note.append(std::to_string(m.modules[4])).append(" PDAF; blue under, red over)");
  if (m.grouped != 0)
    note += ", values grouped to " + std::to_string(m.grouped) + " significant digits";
  return note;
}

// The six maps' panels; against the lot's medians, six more of each
// cell's deviation from its median, in %.
std::vector<panel> panels_of(const entry_record& r, const median_maps* against) {
  const calibration_maps maps = maps_of(r);
  std::vector<panel> panels;
  // A map the entry lacks still gets a panel, with no values, so the later ones keep their places
  // in the grid.
  for (size_t m = 0; m < calibration_maps::kMaps; ++m) {
    const auto& cells = maps.cells[m];
    panels.push_back({kMapTitles[m], maps.has(m) ? std::vector<double>(cells.begin(), cells.end())
                                                 : std::vector<double>{}});
  }
  if (against == nullptr)
    return panels;
  // These follow the whole first set, in the same order; calibration_svg tells the sets apart by
  // index alone.
  for (size_t m = 0; m < calibration_maps::kMaps; ++m) {
    // The reason for a gap depends on the side that lacks the map: the lot, if this entry has it,
    // otherwise the entry.
    panel p{std::string(kMapTitles[m]) + " against the lot's median",
            {},
            true,
            maps.has(m) ? "no module of the lot has this map" : "not converted in this run"};
    const std::vector<double>& median = against->cells[m];
    // If either side lacks the map the loop does not run, and the empty panel shows its reason.
    for (size_t k = 0; maps.has(m) && !median.empty() && k < calibration_maps::kCells; ++k) {
      const double v = maps.cells[m][k];
      // A value of 190 against a median of 200 gives -5. Dividing by the median's size keeps the
      // sign right below zero: -8 against -10 gives +20. With a median of 0, an equal value counts
      // as no deviation and another becomes NaN, which is drawn grey.
      p.values.push_back(median[k] != 0 ? (v - median[k]) / std::fabs(median[k]) * 100
                                        : (v == 0 ? 0.0 : std::nan("")));
    }
    panels.push_back(std::move(p));
  }
  return panels;
}

}  // namespace

// The id goes unescaped into element ids, style selectors and url() references, so it has to be a
// plain name valid in each of them.
std::string calibration_svg(const entry_record& r, const std::string& scale_id, plot_cells cells,
                            const median_maps* against) {
  const std::vector<panel> panels = panels_of(r, against);
  // Lens shading in a row, PDAF in the next; against the lot's medians,
  // the two rows of deviations below.
  constexpr int kPerRow = 4;
  // Must agree with the row numbers worked out in the loop over the panels, since the image's
  // height follows from it.
  const int rows = against != nullptr ? 4 : 2;
  const int width = kMargin * 2 + kPerRow * kPanelWidth;
  const int height = kTitleHeight + rows * kPanelHeight + kMargin;

  std::string heading = to_string(r.status);
  // A failed entry also shows its mask, as in " (0x05)".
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
  // The root's id is put before each rule once, so a rule listing several selectors with commas
  // would have just its first one scoped.
  for (const char* rule :
       {".heading{font-size:20px;font-weight:bold}", ".sub{font-size:13px;fill:#444}",
        ".panel{font-size:14px;font-weight:bold}", ".scale{font-size:11px;fill:#333}",
        ".note{font-size:13px;fill:#666}", ".missing{fill:#eee;stroke:#bbb}",
        "rect:hover{stroke:#000;stroke-width:1.5}"})
    svg << root << " " << rule;
  svg << "</style>\n";
  // The colour scale, top (high) to bottom (low), at the stops colour_at uses.
  svg << "<defs><linearGradient id=\"" << scale_id << "\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
  // The gradient runs from y = 1 up to y = 0, so offset 0 is the bottom. Steps of a quarter land
  // exactly on the palette's five stops, and the linear blend between them matches colour_at.
  for (int i = 0; i <= 4; ++i) {
    svg << "<stop offset=\"" << i * 25 << "%\" stop-color=\"" << hex(colour_at(i / 4.0)) << "\"/>";
  }
  svg << "</linearGradient>";
  svg << "<linearGradient id=\"" << scale_id << "-dev\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
  for (int i = 0; i <= 4; ++i) {
    svg << "<stop offset=\"" << i * 25 << "%\" stop-color=\"" << hex(colour_at(i / 4.0, kDiverging))
        << "\"/>";
  }
  svg << "</linearGradient></defs>\n";
  // SVG paints in document order, so the white ground has to come before the text and panels.
  svg << "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
  svg << "<text class=\"heading\" x=\"" << kMargin << "\" y=\"28\">" << xml_text(r.file) << " — "
      << xml_text(heading) << "</text>\n";
  svg << "<text class=\"sub\" x=\"" << kMargin << "\" y=\"46\">"
      << (cells == plot_cells::rectangles
              ? "13 x 17 mesh per map, each on its own colour scale; hover a cell for its value"
              : "13 x 17 mesh per map, each on its own colour scale (low dark, high yellow)")
      << (against != nullptr ? medians_note(*against) : std::string()) << "</text>\n";
  // With six maps, panel 10 is the fifth of the second set: in_set is 4, the row 1 + 2 = 3 and the
  // column 0, which puts it at x = 24, y = 56 + 3 * 334 = 1058.
  for (size_t i = 0; i < panels.size(); ++i) {
    const size_t in_set = i % calibration_maps::kMaps;
    const int row = (in_set < 4 ? 0 : 1) + (i >= calibration_maps::kMaps ? 2 : 0);
    const int col = static_cast<int>(in_set < 4 ? in_set : in_set - 4);
    const int x = kMargin + col * kPanelWidth;
    const int y = kTitleHeight + row * kPanelHeight;
    draw_panel(svg, panels[i], x, y, scale_id, cells);
  }
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace otptool
