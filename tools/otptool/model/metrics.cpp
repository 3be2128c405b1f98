/*
 * Computes an image's metrics from its decoded values and converted record, and writes metric
 * names and values as text. compute_metrics() works section by section: it sets `measured`, then
 * stores a rounded value for each metric or the gap that explains why there is none. Sections that
 * are absent or not valid are left unmeasured. The helpers for lens shading write straight into
 * the metric_values they are given, and the combined colour shading is read back from there, so it
 * has to come after both colours.
 */
#include "model/metrics.h"

#include <algorithm>
#include <cmath>

#include "io/number_text.h"
#include "model/entry_record.h"

namespace otptool {

// Rounding -0.00004 gives -0, which compares equal to 0 and is replaced by a plain 0.0.
double four_decimals(double v) {
  const double r = std::round(v * 1e4) / 1e4;
  return r == 0 ? 0.0 : r;
}

namespace {

constexpr size_t kPoints = otp_map::mesh_points;
constexpr size_t kColumns = otp_map::mesh_columns;
constexpr size_t kCentre = otp_map::mesh_centre;
using plane = std::span<const float, kPoints>;

double percent_of(double part, double whole) {
  return 100.0 * part / whole;
}

// Never divides by 0: a decoded ratio is never 0.
double deviation_pct(float module, float golden) {
  // A module ratio of 0.51 against a golden 0.5 gives 2 %. The subtraction is done in double, and
  // the sign is kept: below golden is negative.
  return four_decimals(percent_of(static_cast<double>(module) - golden, golden));
}

// The largest |ratio(k) / ratio(centre) - 1| in percent over the mesh, of
// a colour plane against G = (Gr + Gb) / 2; cells where G is 0 are left
// out. None when G, or the colour, is 0 at the centre: `zero_colour` says
// why in the second case.
void largest_deviation(metric_values& m, metric_id id, metric_gap zero_colour, plane colour,
                       plane gr, plane gb) {
  // Returns false, leaving `out` alone, where G is 0, so the callers can tell a missing ratio from
  // a ratio of 0.
  auto ratio = [&](size_t k, double& out) {
    const double g = (static_cast<double>(gr[k]) + gb[k]) / 2;
    if (g == 0)
      return false;
    out = colour[k] / g;
    return true;
  };
  double centre = 0;
  if (!ratio(kCentre, centre))
    return m.set_gap(id, metric_gap::green_zero_at_centre);
  // The centre ratio is the divisor in the loop below, so a colour of 0 there leaves nothing to
  // compare with.
  if (centre == 0)
    return m.set_gap(id, zero_colour);
  double largest = 0;
  for (size_t k = 0; k < kPoints; ++k) {
    double v = 0;
    // With a centre ratio of 0.5, a cell at 0.4 deviates by 20 %. The centre itself gives 0, and a
    // cell whose colour is 0 counts as 100 %.
    if (ratio(k, v))
      largest = std::max(largest, std::fabs(v / centre - 1) * 100);
  }
  m.set(id, four_decimals(largest));
}

// A plane's centre (row 6, column 8), the mean of its four corners, the
// fall-off (corner mean / centre, percent) and the corner spread ((largest
// - smallest corner) / corner mean, percent).
void measure_plane(metric_values& m, size_t p, plane v) {
  // The mesh is stored row by row, so these are the two ends of the first row and the two ends of
  // the last.
  const std::array<double, 4> corners = {v[0], v[kColumns - 1], v[kPoints - kColumns],
                                         v[kPoints - 1]};
  const auto [lo, hi] = std::minmax_element(corners.begin(), corners.end());
  const double mean = (corners[0] + corners[1] + corners[2] + corners[3]) / 4;
  const double centre = v[kCentre];
  m.set(metric_id::lsc_centre, four_decimals(centre), p);
  m.set(metric_id::lsc_corner_mean, four_decimals(mean), p);
  // Corners of 2, 2.2, 2.1 and 1.7 with a centre of 4 have a mean of 2, a fall-off of 50 % and a
  // spread of 25 %. The two divisors are checked separately, so a centre of 0 still leaves the
  // spread known.
  if (centre != 0)
    m.set(metric_id::lsc_falloff, four_decimals(percent_of(mean, centre)), p);
  else
    m.set_gap(metric_id::lsc_falloff, metric_gap::centre_zero, p);
  if (mean != 0)
    m.set(metric_id::lsc_corner_spread, four_decimals(percent_of(*hi - *lo, mean)), p);
  else
    m.set_gap(metric_id::lsc_corner_spread, metric_gap::corner_mean_zero, p);
}

}  // namespace

const char* to_string(metric_gap g) {
  switch (g) {
    case metric_gap::none:
      return "";
    case metric_gap::centre_zero:
      return "centre is 0";
    case metric_gap::corner_mean_zero:
      return "corner mean is 0";
    case metric_gap::green_zero_at_centre:
      return "G is 0 at the centre";
    case metric_gap::red_zero_at_centre:
      return "R is 0 at the centre";
    case metric_gap::blue_zero_at_centre:
      return "B is 0 at the centre";
    case metric_gap::right_gain_zero_at_centre:
      return "right gain is 0 at the centre";
    case metric_gap::right_gains_all_zero:
      return "every right gain is 0";
  }
  // Reached only by a value outside the enumeration; each named one returns above.
  return "";
}

std::string limit_key(const metric& m) {
  return std::string(section_name(m.section)) + "." + m.name;
}

std::string metric_label(const metric& m, size_t plane) {
  // `plane` is ignored for a metric that has a single value.
  return limit_key(m) + (m.per_plane ? std::string(" (") + kPlaneNames[plane] + ")" : "");
}

std::string metric_text(const metric& m, const std::optional<double>& v, metric_gap why) {
  if (!v)
    return std::string("n/a (") + to_string(why) + ")";
  // Only the per cent sign is written; a value in DAC codes appears as a bare number. The
  // string_view makes this a comparison of characters, not of pointers.
  return number_text(*v) + (std::string_view(m.unit) == "%" ? " %" : "");
}

std::string csv_column(const metric& m, size_t plane_index) {
  std::string column = std::string(section_name(m.section)) + "_";
  if (m.per_plane)
    column += std::string(kPlaneNames[plane_index]) + "_";
  return column + m.name;
}

metric_values compute_metrics(const entry_record& r) {
  metric_values m;
  // Needs only the decoded ratios, so white balance is measured even for a record that was not
  // converted.
  if (r.awb) {
    const auto& v = r.awb->ratios;
    m.measured[kAwb] = true;
    m.set(metric_id::awb_r_over_g_deviation,
          deviation_pct(v[awb_values::r_over_g], v[awb_values::golden_r_over_g]));
    m.set(metric_id::awb_b_over_g_deviation,
          deviation_pct(v[awb_values::b_over_g], v[awb_values::golden_b_over_g]));
    m.set(metric_id::awb_gr_over_gb_deviation,
          deviation_pct(v[awb_values::gr_over_gb], v[awb_values::golden_gr_over_gb]));
  }
  if (!r.converted)
    return m;
  const converted_record& rec = *r.converted;
  if (r.valid(kLsc)) {
    const lsc_mesh_table& t = rec.lsc;
    const plane R(t.r_gain, kPoints), Gr(t.gr_gain, kPoints), Gb(t.gb_gain, kPoints),
        B(t.b_gain, kPoints);
    m.measured[kLsc] = true;
    // The plane numbers follow the order R, Gr, Gb, B, which is also the order of the metric's
    // slots.
    measure_plane(m, 0, R);
    measure_plane(m, 1, Gr);
    measure_plane(m, 2, Gb);
    measure_plane(m, 3, B);
    largest_deviation(m, metric_id::lsc_colour_shading_r, metric_gap::red_zero_at_centre, R, Gr,
                      Gb);
    largest_deviation(m, metric_id::lsc_colour_shading_b, metric_gap::blue_zero_at_centre, B, Gr,
                      Gb);
    // The larger of the two, known only when both are.
    const std::optional<double> r_pct = m.get(metric_id::lsc_colour_shading_r),
                                b_pct = m.get(metric_id::lsc_colour_shading_b);
    if (r_pct && b_pct)
      m.set(metric_id::lsc_colour_shading, std::max(*r_pct, *b_pct));
    else
      m.set_gap(metric_id::lsc_colour_shading,
                m.gap(r_pct ? metric_id::lsc_colour_shading_b : metric_id::lsc_colour_shading_r));
  }
  if (r.af) {
    m.measured[kAf] = true;
    // The first three positions and the distance come from the image's own values, the last three
    // from the converted record.
    m.set(metric_id::af_macro, r.af->macro);
    m.set(metric_id::af_infinity, r.af->infinity);
    m.set(metric_id::af_start, r.af->start);
    m.set(metric_id::af_distance, r.af->macro - r.af->infinity);
    m.set(metric_id::af_record_macro, rec.macro_dac);
    m.set(metric_id::af_record_infinity, rec.infinity_dac);
    m.set(metric_id::af_record_start, rec.start_dac);
  }
  if (r.valid(kPdaf)) {
    // Left / right gain over the map; a cell whose right gain is 0 is left
    // out (and the centre ratio is absent when it is that cell).
    const pdaf_gain_block& p = rec.pdaf;
    // Empty until a cell with a non-zero right gain is met, so the first usable ratio seeds both
    // extremes and no sentinel value can leak into the result.
    std::optional<double> centre, lo, hi;
    for (size_t k = 0; k < kPoints; ++k) {
      if (p.Right_GainMap[k] == 0)
        continue;
      // Rounded here, before the comparisons, so the values stored below need no further rounding.
      const double ratio =
          four_decimals(static_cast<double>(p.Left_GainMap[k]) / p.Right_GainMap[k]);
      if (k == kCentre)
        centre = ratio;
      lo = lo ? std::min(*lo, ratio) : ratio;
      hi = hi ? std::max(*hi, ratio) : ratio;
    }
    m.measured[kPdaf] = true;
    if (centre)
      m.set(metric_id::pdaf_centre_ratio, *centre);
    else
      m.set_gap(metric_id::pdaf_centre_ratio, metric_gap::right_gain_zero_at_centre);
    // `lo` and `hi` are set together, so testing one is enough to read both.
    if (lo) {
      m.set(metric_id::pdaf_min_ratio, *lo);
      m.set(metric_id::pdaf_max_ratio, *hi);
    } else {
      m.set_gap(metric_id::pdaf_min_ratio, metric_gap::right_gains_all_zero);
      m.set_gap(metric_id::pdaf_max_ratio, metric_gap::right_gains_all_zero);
    }
  }
  return m;
}

}  // namespace otptool
