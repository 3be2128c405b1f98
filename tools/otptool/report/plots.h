// The lot page's plots: axes with ticks, histograms with their bounds, and
// figures with a caption that states their main numbers. SVG text, drawn in
// Okabe and Ito's palette (told apart by every kind of colour vision).
#pragma once

#include <string>
#include <vector>

#include "model/value_counts.h"

namespace otptool {

inline constexpr char kBlue[] = "#0072B2";
inline constexpr char kVermillion[] = "#D55E00";
inline constexpr char kOrange[] = "#B26B00";  // Okabe and Ito's orange, darkened to 4.2:1
inline constexpr char kGrey[] = "#555";

// A figure for people: up to four significant digits, no exponent for
// ordinary sizes.
std::string num(double v);

// Rounds a span's ends outwards to steps of `step`.
double floor_to(double v, double step);
double ceil_to(double v, double step);

struct axis {
  double lo, hi;
  int from, to;  // pixels
  double at(double v) const { return from + (v - lo) / (hi - lo) * (to - from); }
};

// Ticks and their labels along an axis; `whole`: at whole numbers only (a
// count).
std::string ticks(const axis& a, bool horizontal, int other, const std::string& unit_label,
                  int label_at, bool whole = false);

// A line drawn across a histogram at a value.
struct marker {
  double at;
  std::string label;
  const char* colour;
  bool widens = false;  // the axis reaches it (a limit of the user's)
};

// A histogram: what it shows and the lines drawn across it.
struct histogram_chart {
  std::string id, heading, x_label, unit;
  std::vector<marker> bounds;
  std::string bounds_note;  // said after the caption's figures
  bool integer = false;     // whole numbers (DAC codes): bins and ticks on them
  // The metric drawn, as a module's details name it ("af.distance",
  // "lsc.falloff_pct (gr)"): a bar then lists the table's modules in it.
  std::string metric = "";
};

// A figure: its heading, the plot, and a caption stating its main numbers
// (read by those who cannot see the plot).
std::string figure(const std::string& id, const std::string& heading, const std::string& plot,
                   const std::string& caption);

// A histogram's figure in up to 30 bins, captioned with its median and
// range, or "No data.". Its range is one a few wild values cannot stretch
// (the quartiles widened by three interquartile ranges, then to every limit
// that `widens`); values beyond it are counted in a bar at each end.
std::string histogram_figure(const histogram_chart& chart, const value_counts& values);

}  // namespace otptool
