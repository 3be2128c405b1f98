// How often trend's alarms are false, and how soon they find a shift:
// 200 steady random histories (40 days of 15 modules, 8 % failing at
// random; a metric normal around 500, sd 20), each through the analysis
// `otptool trend` runs; the share that raise any alarm that counts (goal:
// at most 5 %), those that raise one on each chart, and the days until a
// shift of the metric's mean by 1 and 2 sigma of a day's mean, from day
// 21, is found by each chart.
//
// usage: trend_alarms [HISTORIES]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tools/otptool/model/trend.h"

using namespace otptool;

namespace {

constexpr int kDays = 40, kModules = 15, kShiftDay = 20;

std::vector<trend_group> history(std::mt19937_64& rng, double shift) {
  std::bernoulli_distribution fails(0.08);
  std::normal_distribution<double> metric(500, 20);
  std::vector<trend_group> groups;
  for (int d = 0; d < kDays; ++d) {
    trend_group g;
    char key[16];
    std::snprintf(key, sizeof key, "2026-%02d-%02d", 1 + d / 28, 1 + d % 28);
    g.key = key;
    g.first_run = std::string(key) + "T08:00:00Z";
    g.entries = kModules;
    column_sums c;
    c.reference = 500;
    for (int m = 0; m < kModules; ++m) {
      g.ok += !fails(rng);
      const double x = metric(rng) + (d >= kShiftDay ? shift * 20 / std::sqrt(kModules) : 0);
      c.min = c.n == 0 ? x : std::min(c.min, x);
      c.max = c.n == 0 ? x : std::max(c.max, x);
      ++c.n;
      c.sum += x - 500;
      c.sum_squares += (x - 500) * (x - 500);
    }
    g.fail = g.entries - g.ok;
    g.columns = {c};
    groups.push_back(std::move(g));
  }
  return groups;
}

const std::vector<trend_metric> kCharted = {{"af.distance", "af_distance", 100.0, 900}};

}  // namespace

int main(int argc, char** argv) {
  const int histories = argc > 1 ? std::atoi(argv[1]) : 200;
  std::mt19937_64 rng(20261230);
  int any = 0;
  std::map<std::string, int> by_kind;
  for (int h = 0; h < histories; ++h) {
    const std::vector<trend_group> groups = history(rng, 0);
    const trend_analysis a = analyse_trend(groups, trend_by::day, kCharted, {});
    bool raised = false;
    std::map<std::string, bool> kinds;
    for (const trend_chart& c : a.series[0].charts) {
      for (const spc_alarm& al : c.alarms) {
        if (!al.by_chance) {
          raised = true;
          kinds[c.name] = true;
        }
      }
    }
    any += raised;
    for (const auto& [k, v] : kinds)
      by_kind[k] += v;
  }
  std::printf("steady histories (%d days of %d modules, 8 %% failing): %d of %d raise an alarm "
              "that counts (%.1f %%; goal at most 5 %%)\n",
              kDays, kModules, any, histories, 100.0 * any / histories);
  for (const auto& [k, n] : by_kind)
    std::printf("  on a %s chart: %d\n", k.c_str(), n);
  for (double shift : {1.0, 2.0}) {
    std::map<std::string, std::vector<int>> delays;
    int missed = 0;
    for (int h = 0; h < histories; ++h) {
      const std::vector<trend_group> groups = history(rng, shift);
      const trend_analysis a = analyse_trend(groups, trend_by::day, kCharted, {});
      bool found = false;
      for (const trend_chart& c : a.series[0].charts) {
        if (c.name.rfind("af.distance mean", 0) != 0)
          continue;
        for (const spc_alarm& al : c.alarms) {
          if (!al.by_chance && al.last >= static_cast<size_t>(kShiftDay)) {
            delays[to_string(c.kind)].push_back(
                static_cast<int>(std::max(al.first, static_cast<size_t>(kShiftDay))) - kShiftDay +
                1);
            found = true;
            break;
          }
        }
      }
      missed += !found;
    }
    std::printf("a shift of %.0f sigma of a day's mean from day %d:\n", shift, kShiftDay + 1);
    for (auto& [k, d] : delays) {
      std::sort(d.begin(), d.end());
      std::printf("  %s chart finds it in %zu of %d histories, median after %d days\n", k.c_str(),
                  d.size(), histories, d[d.size() / 2]);
    }
    std::printf("  missed by every chart: %d\n", missed);
  }
}
