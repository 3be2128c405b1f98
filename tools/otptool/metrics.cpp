/*
 * Turns one image report into optional blocks of figures, one for each section that qualifies.
 * compute_metrics takes the awb block from the decoded ratios alone, then stops if the run left no
 * record, because the blocks after it read that record. measure_plane reduces one mesh plane to
 * centre and corner figures, while largest_deviation follows the ratio of two colours across the
 * whole mesh.
 */
#include "tools/otptool/metrics.h"

#include <algorithm>
#include <cmath>

#include "tools/otptool/image_report.h"

namespace otptool {

namespace {

double rounded(double v) {
  return std::round(v * 1e4) / 1e4;
}

double percent_of(double part, double whole) {
  return whole != 0 ? 100.0 * part / whole : 0.0;
}

// The cast makes the subtraction run in double. A module ratio of 0.75 against a golden 0.5 gives
// 50; a golden of 0 gives 0.
double deviation_pct(float module, float golden) {
  return rounded(percent_of(static_cast<double>(module) - golden, golden));
}

// The largest |ratio(k) / ratio(centre) - 1| in percent over the mesh.
double largest_deviation(std::span<const float, kMeshPoints> colour,
                         std::span<const float, kMeshPoints> gr,
                         std::span<const float, kMeshPoints> gb) {
  auto ratio = [&](size_t k, double& out) {
    const double g = (static_cast<double>(gr[k]) + gb[k]) / 2;
    if (g == 0)
      return false;
    out = colour[k] / g;
    return true;
  };
  double centre = 0;
  // The centre ratio is the divisor for all the cells below, so a centre whose colour is 0 ends
  // here too, not just one whose G is 0.
  if (!ratio(kMeshCentre, centre) || centre == 0)
    return 0;
  double largest = 0;
  for (size_t k = 0; k < kMeshPoints; ++k) {
    double v = 0;
    if (ratio(k, v))
      largest = std::max(largest, std::fabs(v / centre - 1) * 100);
  }
  return rounded(largest);
}

}  // namespace

plane_metrics measure_plane(std::span<const float, kMeshPoints> p) {
  // In the row-major mesh of 221 cells these are cells 0, 16, 204 and 220.
  const std::array<double, 4> corners = {p[0], p[kMeshColumns - 1], p[kMeshPoints - kMeshColumns],
                                         p[kMeshPoints - 1]};
  const auto [lo, hi] = std::minmax_element(corners.begin(), corners.end());
  const double mean = (corners[0] + corners[1] + corners[2] + corners[3]) / 4;
  const double centre = p[kMeshCentre];
  // Rounding comes last, so the percentages use the exact mean. Corners 1, 2, 2, 3 around a centre
  // of 4 give mean 2, falloff 50 and spread 100.
  return {rounded(centre), rounded(mean), rounded(percent_of(mean, centre)),
          rounded(percent_of(*hi - *lo, mean))};
}

image_metrics compute_metrics(const image_report& r) {
  image_metrics m;
  if (r.awb) {
    const auto& v = r.awb->ratios;
    m.awb = awb_metrics{deviation_pct(v[awb_values::r_over_g], v[awb_values::golden_r_over_g]),
                        deviation_pct(v[awb_values::b_over_g], v[awb_values::golden_b_over_g]),
                        deviation_pct(v[awb_values::gr_over_gb], v[awb_values::golden_gr_over_gb])};
  }
  const eeprom_ctrl* rec = r.run.record.get();
  if (rec == nullptr)
    return m;
  if (r.valid(kLsc)) {
    const lsc_mesh_table& t = rec->lsc_tables[0];
    const std::span<const float, kMeshPoints> R(t.r_gain, kMeshPoints), Gr(t.gr_gain, kMeshPoints),
        Gb(t.gb_gain, kMeshPoints), B(t.b_gain, kMeshPoints);
    lsc_metrics l{{measure_plane(R), measure_plane(Gr), measure_plane(Gb), measure_plane(B)},
                  largest_deviation(R, Gr, Gb),
                  largest_deviation(B, Gr, Gb),
                  0};
    l.colour_shading_pct = std::max(l.colour_shading_r_pct, l.colour_shading_b_pct);
    m.lsc = l;
  }
  if (r.af) {
    m.af =
        af_metrics{r.af->macro,    r.af->infinity,    r.af->start,   r.af->macro - r.af->infinity,
                   rec->macro_dac, rec->infinity_dac, rec->start_dac};
  }
  if (r.valid(kPdaf)) {
    const pdaf_gain_block& p = rec->pdaf;
    pdaf_metrics d;
    for (size_t k = 0; k < kMeshPoints; ++k) {
      if (p.Right_GainMap[k] == 0)
        continue;
      // The extremes are taken over rounded ratios, so a centre that is also the extreme shows the
      // same number. If no cell has a right gain, the block is still set but its three ratios stay
      // absent.
      const double ratio = rounded(static_cast<double>(p.Left_GainMap[k]) / p.Right_GainMap[k]);
      if (k == kMeshCentre)
        d.centre_ratio = ratio;
      d.min_ratio = d.min_ratio ? std::min(*d.min_ratio, ratio) : ratio;
      d.max_ratio = d.max_ratio ? std::max(*d.max_ratio, ratio) : ratio;
    }
    m.pdaf = d;
  }
  return m;
}

}  // namespace otptool
