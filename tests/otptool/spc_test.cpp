// Control limits and run rules against values worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "tools/otptool/model/capability.h"
#include "tools/otptool/model/spc.h"
#include "tools/otptool/model/trend.h"

namespace otptool {
namespace {

// A series that trips nothing: it crosses the centre line at every point
// and never goes beyond 1 sigma.
std::vector<std::optional<chart_point>> calm(size_t n) {
  std::vector<std::optional<chart_point>> s;
  for (size_t i = 0; i < n; ++i) {
    const double z = i % 2 == 0 ? 0.5 : -0.5;
    s.push_back(chart_point{z, z, std::nullopt});
  }
  return s;
}

void set(std::vector<std::optional<chart_point>>& s, size_t i, double z) {
  s[i] = chart_point{z, z, std::nullopt};
}

TEST(ControlLimits, TheConstantsOfTheXbarAndSChartsAreThoseOfTheTables) {
  // c4, A3, B3 and B4 for subgroups of 5, 10 and 25, as SPC texts table
  // them (Montgomery, Appendix VI): A3 = 3 / (c4 sqrt n), B4 = 1 + 3
  // sqrt(1 - c4^2) / c4, B3 the same below 1, at least 0.
  struct row {
    size_t n;
    double c4, a3, b3, b4;
  };
  for (const row& r : {row{5, 0.9400, 1.427, 0.000, 2.089}, row{10, 0.9727, 0.975, 0.284, 1.716},
                       row{25, 0.9896, 0.606, 0.565, 1.435}}) {
    EXPECT_NEAR(c4(r.n), r.c4, 0.00005) << r.n;
    const control_limits x = xbar_chart(0, 1, r.n);
    EXPECT_NEAR(x.upper, r.a3, 0.0005) << r.n;
    EXPECT_NEAR(x.lower, -r.a3, 0.0005) << r.n;
    const control_limits s = s_chart(1, r.n);
    EXPECT_NEAR(s.upper, r.b4, 0.0005) << r.n;
    EXPECT_NEAR(s.lower, r.b3, 0.0005) << r.n;
  }
}

TEST(ControlLimits, APChartsLimitsFollowEachGroupsSize) {
  // A baseline yield of 0.9: sigma = sqrt(0.9 * 0.1 / n) is 0.03 for 100
  // modules, 0.015 for 400 and 0.06 for 25, whose upper limit 1.08 is
  // clipped to 1.
  struct row {
    size_t n;
    double lower, upper, sigma;
  };
  for (const row& r :
       {row{100, 0.81, 0.99, 0.03}, row{400, 0.855, 0.945, 0.015}, row{25, 0.72, 1.0, 0.06}}) {
    const control_limits l = p_chart(0.9, r.n);
    EXPECT_DOUBLE_EQ(l.centre, 0.9);
    EXPECT_NEAR(l.lower, r.lower, 1e-12) << r.n;
    EXPECT_NEAR(l.upper, r.upper, 1e-12) << r.n;
    EXPECT_NEAR(l.sigma, r.sigma, 1e-12) << r.n;
  }
}

TEST(RunRules, EachFixtureTripsItsRuleAloneAndACalmSeriesNone) {
  EXPECT_TRUE(find_alarms(calm(40)).empty());

  struct fixture {
    const char* name;
    std::vector<std::pair<size_t, double>> points;  // set over the calm series
    run_rule rule;
    size_t first, last;
    int side;
  };
  const std::vector<fixture> fixtures = {
      {"one point beyond 3 sigma", {{10, 3.2}}, run_rule::beyond_3_sigma, 10, 10, 1},
      {"2 of 3 beyond 2 sigma below",
       {{10, -2.5}, {12, -2.5}},
       run_rule::two_of_three_beyond_2,
       10,
       12,
       -1},
      // Points 10 to 13 at 1.5 and 14 at 0.5: windows 9..13 and 10..14
      // hold four beyond 1 sigma, 10 to 13.
      {"4 of 5 beyond 1 sigma",
       {{10, 1.5}, {11, 1.5}, {12, 1.5}, {13, 1.5}},
       run_rule::four_of_five_beyond_1,
       10,
       13,
       1},
      // 10 to 18 above the centre (18 is the calm series' own 0.5): nine
      // in a row, two windows of eight.
      {"8 in a row on one side",
       {{11, 0.5}, {13, 0.5}, {15, 0.5}, {17, 0.5}},
       run_rule::eight_on_one_side,
       10,
       18,
       1},
      // -0.5 at 9, then 0.1 up to 0.55 at 15, and the calm 0.5 at 16:
      // seven rising, two windows of six.
      {"6 in a row rising",
       {{10, 0.1}, {11, 0.2}, {12, 0.3}, {13, 0.4}, {14, 0.45}, {15, 0.55}},
       run_rule::six_trending,
       9,
       15,
       1},
  };
  for (const fixture& f : fixtures) {
    auto s = calm(40);
    for (const auto& [i, z] : f.points)
      set(s, i, z);
    const std::vector<spc_alarm> alarms = find_alarms(s);
    ASSERT_EQ(alarms.size(), 1u) << f.name;
    EXPECT_EQ(alarms[0].rule, f.rule) << f.name;
    EXPECT_EQ(alarms[0].first, f.first) << f.name;
    EXPECT_EQ(alarms[0].last, f.last) << f.name;
    EXPECT_EQ(alarms[0].side, f.side) << f.name;
  }
}

TEST(RunRules, APointNotChartedNeitherBreaksNorExtendsARun) {
  // 10 to 17 above the centre but 13 not charted, 18 below: seven charted
  // points in a row, no alarm (the gap is no eighth).
  auto s = calm(30);
  for (size_t i = 10; i < 18; ++i)
    set(s, i, 0.5);
  set(s, 18, -0.5);
  s[13].reset();
  EXPECT_TRUE(find_alarms(s).empty());
  // With 18 above too, eight charted points in a row across the gap.
  set(s, 18, 0.5);
  const std::vector<spc_alarm> alarms = find_alarms(s);
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].rule, run_rule::eight_on_one_side);
  EXPECT_EQ(alarms[0].first, 10u);
  EXPECT_EQ(alarms[0].last, 18u);
}

TEST(RunRules, EachSaysHowOftenChanceAloneTripsIt) {
  // Normal tails: P(Z > 3) = 0.0013499, P(Z > 2) = 0.0227501,
  // P(Z > 1) = 0.1586553. Beyond 3 sigma on either side: 0.0026998.
  // 2 of 3 beyond 2 on one side: 3 p^2 (1 - p) + p^3 = 0.0015291, twice
  // that for either side. 4 of 5 beyond 1: 5 p^4 (1 - p) + p^5 = 0.0027659,
  // twice. 8 on one side: 2 / 2^8. 6 rising or falling: 2 of the 720 orders.
  const double expected[] = {0.0026998, 0.0030583, 0.0055318, 0.0078125, 0.0027778};
  for (size_t i = 0; i < kRunRules; ++i)
    EXPECT_NEAR(run_rules()[i].chance, expected[i], 0.0000005) << run_rules()[i].key;
}

TEST(RunRules, AnAlarmIsWeighedByHowFarItIsOverItsOwnChart) {
  // Over 40 points: a point at 3.2 sigma has a two-sided tail of
  // 2 * 0.000687138 = 0.001374; a steady chart shows one as strong
  // 40 * 0.001374 = 0.055 times: chance. One at 10 sigma (a tail of
  // 7.62e-24): an alarm. Eight in a row on one side (10 to 17), 2 / 256 a
  // window over 33 windows (0.258): chance.
  struct row {
    std::vector<std::pair<size_t, double>> points;
    double chance, expected;
    bool by_chance;
  };
  for (const row& r : {row{{{10, 3.2}}, 0.001374276, 0.05497, true},
                       row{{{10, 10.0}}, 1.5239e-23, 6.0956e-22, false},
                       row{{{11, 0.5}, {13, 0.5}, {15, 0.5}, {17, 0.5}, {18, -0.5}},
                           0.0078125,
                           0.2578125,
                           true}}) {
    auto s = calm(40);
    for (const auto& [i, z] : r.points)
      set(s, i, z);
    const std::vector<spc_alarm> alarms = find_alarms(s);
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_NEAR(alarms[0].chance / r.chance, 1, 1e-4);
    EXPECT_NEAR(alarms[0].expected / r.expected, 1, 1e-3);
    EXPECT_EQ(alarms[0].by_chance, r.by_chance);
  }
  // Five rules at 1 % each: at most 5 % for a steady chart of 40 points.
  EXPECT_NEAR(shewhart_false_alarm(40), 0.05, 1e-12);
  // Over 5 points: 1 % for a point beyond 3 sigma (5 windows would make it
  // 0.0135), 3 windows of "2 of 3" (3 * 0.0030583), 1 of "4 of 5"
  // (0.0055318), and too few points for the two longer rules.
  EXPECT_NEAR(shewhart_false_alarm(5), 0.01 + 3 * 0.0030583 + 0.0055318, 1e-6);
}

TEST(RunRules, APChartsChancesAreTheBinomialsOfItsGroupsSize) {
  // n = 15, p = 0.92 (8 % failing), summed by hand from C(15, k) 0.92^k
  // 0.08^(15 - k): P(X <= 11) = 0.0273135701, P(X <= 10) = 0.0049696845,
  // P(X <= 5) = 2.2116564e-08.
  EXPECT_NEAR(binomial_at_most(15, 0.92, 11), 0.0273135701, 1e-10);
  EXPECT_NEAR(binomial_at_most(15, 0.92, 10), 0.0049696845, 1e-10);
  EXPECT_NEAR(binomial_at_most(15, 0.92, 5) / 2.2116564e-08, 1, 1e-6);
  EXPECT_NEAR(binomial_at_least(15, 0.92, 12), 1 - 0.0273135701, 1e-10);

  // Days of 15 modules at 14 and 13 ok; one day at 10 of 15 is 3.62 sigma
  // below (sigma sqrt(0.92 0.08 / 15) = 0.070048): the normal would call
  // it rare (2 * 0.000149 a day), the binomial says 2 * 0.00497 a day,
  // 0.398 over 40 days: chance. A day at 5 of 15 (8.4 sigma): an alarm.
  const double sigma = std::sqrt(0.92 * 0.08 / 15);
  auto day = [&](int64_t ok) {
    const double v = static_cast<double>(ok) / 15;
    return chart_point{v, (v - 0.92) / sigma, binomial_point{15, ok, 0.92}};
  };
  for (const auto& [ok, chance, by_chance] : {std::tuple{int64_t{10}, 2 * 0.0049696845, true},
                                              std::tuple{int64_t{5}, 2 * 2.2116564e-08, false}}) {
    std::vector<std::optional<chart_point>> s;
    for (size_t i = 0; i < 40; ++i)
      s.push_back(day(i % 2 == 0 ? 14 : 13));
    s[10] = day(ok);
    const std::vector<spc_alarm> alarms = find_alarms(s);
    ASSERT_EQ(alarms.size(), 1u) << ok;
    EXPECT_EQ(alarms[0].rule, run_rule::beyond_3_sigma);
    EXPECT_EQ(alarms[0].side, -1);
    EXPECT_NEAR(alarms[0].chance / chance, 1, 1e-6) << ok;
    EXPECT_NEAR(alarms[0].expected / (40 * chance), 1, 1e-6) << ok;
    EXPECT_EQ(alarms[0].by_chance, by_chance) << ok;
  }
}

TEST(SmallShifts, EwmaAndCusumOfAShortSeriesAreTheHandWorkedOnes) {
  // z = 0.5, 1, -0.5, 2, 1.5. EWMA (lambda 0.2, from 0): 0.1, 0.28, 0.124,
  // 0.4992, 0.69936; its sigma at point i sqrt(0.2 / 1.8 (1 - 0.8^(2i))):
  // 0.2, 0.256125, 0.286329, 0.304088, 0.314930. CUSUM (k 0.5): the upper
  // sum 0, 0.5, 0, 1.5, 2.5, the lower sum 0 throughout; h 5.
  const std::vector<std::optional<double>> z = {0.5, 1, -0.5, 2, 1.5};
  const double ewma[] = {0.1, 0.28, 0.124, 0.4992, 0.69936};
  const double sigma[] = {0.2, 0.256125, 0.286329, 0.304088, 0.314930};
  const double cusum[] = {0, 0.5, 0, 1.5, 2.5};
  const shift_chart e = ewma_chart(z), c = cusum_chart(z);
  for (size_t i = 0; i < z.size(); ++i) {
    EXPECT_NEAR(e.points[i]->statistic, ewma[i], 1e-12) << i;
    EXPECT_NEAR(e.points[i]->limit, kEwmaL * sigma[i], 1e-5) << i;
    EXPECT_NEAR(c.points[i]->statistic, cusum[i], 1e-12) << i;
    EXPECT_EQ(c.points[i]->limit, 5);
  }
  EXPECT_TRUE(e.alarms.empty());
  EXPECT_TRUE(c.alarms.empty());
  // Below the line the lower sum is the statistic, negative: -1, -1 give
  // 0.5 and 1.0.
  const shift_chart down = cusum_chart({-1.0, std::nullopt, -1.0});
  EXPECT_NEAR(down.points[0]->statistic, -0.5, 1e-12);
  EXPECT_FALSE(down.points[1].has_value());  // passed over
  EXPECT_NEAR(down.points[2]->statistic, -1.0, 1e-12);
}

TEST(SmallShifts, AnExtremeSignalsChanceIsABoundNeverANegativeNumber) {
  // Twenty points six sigmas out: the chain cannot resolve run lengths
  // this long, so the chance is said as below one in 1e9 per point.
  std::vector<std::optional<double>> z(20, 0.0);
  z.insert(z.end(), 20, 6.0);
  for (const shift_chart& c : {ewma_chart(z), cusum_chart(z)}) {
    ASSERT_FALSE(c.alarms.empty());
    const spc_alarm& a = c.alarms.front();
    EXPECT_TRUE(a.bound);
    EXPECT_GT(a.chance, 0);
    EXPECT_LE(a.chance, 1e-9);
    EXPECT_LE(a.expected, 40e-9);
    EXPECT_FALSE(a.by_chance);
  }
}

TEST(SmallShifts, TheirAverageRunLengthsAreTheTabulatedOnes) {
  // The tabular CUSUM with k 0.5 and h 5: 465 in control, 10.4 for a shift
  // of 1 sigma, 4.01 for 2 (Montgomery, table 9.3). The EWMA with lambda
  // 0.2 and L 2.962: 500 in control (Lucas and Saccucci); the tool's L
  // gives 370, as a 3-sigma Shewhart chart.
  EXPECT_NEAR(cusum_arl(0.5, 5, 0), 465, 2);
  EXPECT_NEAR(cusum_arl(0.5, 5, 1), 10.4, 0.1);
  EXPECT_NEAR(cusum_arl(0.5, 5, 2), 4.01, 0.05);
  EXPECT_NEAR(ewma_arl(0.2, 2.962, 0), 500, 3);
  EXPECT_NEAR(ewma_arl(kEwmaLambda, kEwmaL, 0), 370, 2);
  EXPECT_LT(ewma_arl(kEwmaLambda, kEwmaL, 1), 11);
}

TEST(SmallShifts, ASustainedShiftOfOneSigmaIsFoundWithinItsRunLength) {
  // 40 calm points (+-0.5), then 30 at 1 +- 0.5: neither chart alarms
  // before the shift; each finds it within twice its run length for 1 sigma
  // (about 10 points). The CUSUM's sum grows with a sustained shift, so it
  // is no chance; the EWMA's settles near 3.1 of its sigmas, which a steady
  // line reaches about once in 900 points, so over 70 it is said as chance.
  std::vector<std::optional<double>> z;
  for (size_t i = 0; i < 70; ++i)
    z.push_back((i < 40 ? 0.0 : 1.0) + (i % 2 == 0 ? 0.5 : -0.5));
  for (const shift_chart& c : {ewma_chart(z), cusum_chart(z)}) {
    ASSERT_FALSE(c.alarms.empty());
    EXPECT_GE(c.alarms[0].first, 40u);
    EXPECT_LE(c.alarms[0].first, 40u + 21u);
    EXPECT_EQ(c.alarms[0].side, 1);
    EXPECT_LE(c.false_alarm, kChartBar);
  }
  EXPECT_FALSE(cusum_chart(z).alarms[0].by_chance);
  EXPECT_TRUE(ewma_chart(z).alarms[0].by_chance);
  // A steady chart of N points signals about N times its chance per point:
  // over the 70 charted (a point not charted, put in, counts for nothing).
  z.insert(z.begin() + 20, std::nullopt);
  for (const shift_chart& c : {ewma_chart(z), cusum_chart(z)}) {
    for (const spc_alarm& a : c.alarms) {
      EXPECT_GT(a.chance, 0);
      EXPECT_NEAR(a.expected, std::min(1.0, 70 * a.chance), 1e-12 * a.expected);
    }
  }
  EXPECT_NEAR(ewma_chart(z).alarms[0].expected / ewma_chart(z).alarms[0].chance, 70, 1e-9);
}

// A day of n modules, `ok` of them ok, and one metric's column.
trend_group day(int d, int64_t n, int64_t ok, column_sums metric) {
  trend_group g;
  char key[16];
  std::snprintf(key, sizeof key, "2026-10-%02d", d);
  g.key = key;
  g.first_run = g.key.value() + "T08:00:00Z";
  g.entries = n;
  g.ok = ok;
  g.fail = n - ok;
  g.columns = {metric};
  return g;
}

TEST(Capability, CpAndCpkCarryTheirNinetyFivePercentIntervals) {
  // The chi-square's points, from its tables.
  for (const auto& [p, df, x] : {std::tuple{0.95, 1, 3.8415}, std::tuple{0.025, 10, 3.2470},
                                 std::tuple{0.975, 10, 20.4832}, std::tuple{0.025, 49, 31.5549},
                                 std::tuple{0.975, 49, 70.2224}, std::tuple{0.5, 400, 399.3334}})
    EXPECT_NEAR(chi_square_quantile(p, df), x, 5e-4) << p << " " << df;
  // 50 modules of mean 0 and sd 1 within [-4, 4]: Cp = Cpk = 8 / 6.
  // Cp's interval 1.3333 sqrt(31.5549 / 49) .. 1.3333 sqrt(70.2224 / 49);
  // Cpk's 1.3333 -/+ 1.96 sqrt(1 / 450 + 1.7778 / 98) = 0.2797.
  const capability_figures f = capability_of(-4.0, 4, 50, 0, 1);
  EXPECT_DOUBLE_EQ(*f.cp, 1.3333);
  EXPECT_NEAR(*f.cp_low, 1.0700, 1.5e-4);
  EXPECT_NEAR(*f.cp_high, 1.5962, 1.5e-4);
  EXPECT_NEAR(*f.cpk_low, 1.0536, 1.5e-4);
  EXPECT_NEAR(*f.cpk_high, 1.6130, 1.5e-4);
  // An upper limit only has a Cpk and its interval alone; no spread, none.
  const capability_figures upper = capability_of(std::nullopt, 3, 10, 0, 1);
  EXPECT_FALSE(upper.cp_low.has_value());
  EXPECT_NEAR(*upper.cpk_low, 1 - 1.96 * std::sqrt(1 / 90.0 + 1 / 18.0), 1.5e-4);
  const capability_figures none = capability_of(-4.0, 4, 10, 0, 0);
  EXPECT_FALSE(none.cp_low || none.cp_high || none.cpk_low || none.cpk_high);
}

TEST(Trend, AMetricThatNeverVariesHasNoSpreadNoChartAndNoAlarm) {
  // 25 days of 20 modules whose AF distance is 80.3 every time, summed
  // from the limits' middle 500: the sums' rounding would leave a spread
  // of noise; the extremes say there is none.
  const double d = 80.3 - 500;
  const column_sums constant{20, 500, 20 * d, 20 * d * d, 80.3, 80.3};
  const column_moments m = moments_of(constant);
  EXPECT_EQ(m.sd, 0.0);
  EXPECT_EQ(m.mean, 80.3);
  // A spread below what the values resolve is none too.
  EXPECT_EQ(moments_of(column_sums{20, 500, 20 * d, 20 * d * d + 1e-15, 80.3, 80.3 + 1e-13}).sd,
            0.0);
  std::vector<trend_group> groups;
  for (int i = 1; i <= 25; ++i)
    groups.push_back(day(i, 20, i % 2 == 0 ? 18 : 19, constant));
  const trend_analysis a =
      analyse_trend(groups, trend_by::day, {{"af.distance", "af_distance", 100.0, 900}}, {});
  ASSERT_EQ(a.series.size(), 1u);
  for (const trend_chart& c : a.series[0].charts) {
    if (c.name.rfind("af.distance", 0) != 0)
      continue;
    EXPECT_FALSE(c.centre) << c.name;
    EXPECT_EQ(c.not_charted.rfind("no spread", 0), 0u) << c.not_charted;
    EXPECT_TRUE(c.alarms.empty()) << c.name;
  }
  const group_metric& g = a.series[0].metrics[0][0];
  EXPECT_EQ(g.figures.sd, 0.0);
  EXPECT_FALSE(g.figures.cp.has_value());
}

TEST(Trend, EachDaysYieldIsHeldToLimitsOfItsOwnSize) {
  // Days of 100 and of 400 modules in turn, 90 % ok each: the baseline's
  // share is 0.9, and a day's sigma sqrt(0.9 0.1 / n) is 0.03 for 100
  // modules (limits 0.81 to 0.99) and 0.015 for 400 (0.855 to 0.945).
  std::vector<trend_group> groups;
  for (int i = 1; i <= 24; ++i) {
    const int64_t n = i % 2 ? 100 : 400;
    groups.push_back(day(i, n, n * 9 / 10, column_sums{}));
  }
  const trend_analysis a = analyse_trend(groups, trend_by::day, {}, {});
  const trend_chart& yield = a.series[0].charts[0];
  ASSERT_EQ(yield.name, "yield");
  ASSERT_TRUE(yield.centre);
  EXPECT_NEAR(*yield.centre, 0.9, 1e-15);
  for (size_t i = 0; i < yield.values.size(); ++i) {
    const bool small = i % 2 == 0;
    ASSERT_TRUE(yield.values[i].limits) << i;
    EXPECT_NEAR(yield.values[i].limits->sigma, small ? 0.03 : 0.015, 1e-12) << i;
    EXPECT_NEAR(yield.values[i].limits->lower, small ? 0.81 : 0.855, 1e-12) << i;
    EXPECT_NEAR(yield.values[i].limits->upper, small ? 0.99 : 0.945, 1e-12) << i;
  }
  EXPECT_TRUE(yield.alarms.empty());

  // A calm line of 205 modules a day, 3 to 7 of them failing (5 on
  // average, sigma 2.2 modules a day): nothing it shows counts as an alarm.
  groups.clear();
  const int64_t failing[] = {3, 5, 7, 4, 6, 5};
  for (int i = 1; i <= 30; ++i)
    groups.push_back(day(i, 205, 205 - failing[i % 6], column_sums{}));
  const trend_analysis calm = analyse_trend(groups, trend_by::day, {}, {});
  for (const trend_chart& c : calm.series[0].charts) {
    for (const spc_alarm& al : c.alarms)
      EXPECT_TRUE(al.by_chance) << c.name << " " << al.first;
  }
}

TEST(Trend, ACollapsedDayIsAnAlarmAndLeavesTheBaseline) {
  // 25 days of 200 modules, 184 ok (92 %), but day 5 at 110 (55 %): sigma
  // sqrt(0.92 0.08 / 200) = 0.019183, so 19.3 sigma below. Left out of the
  // baseline of the first 20 days, the centre is 0.92 exactly (with it,
  // (19 * 184 + 110) / 4000 = 0.9015), and the day is an alarm.
  std::vector<trend_group> groups;
  for (int i = 1; i <= 25; ++i)
    groups.push_back(day(i, 200, i == 5 ? 110 : 184, column_sums{}));
  const trend_analysis a = analyse_trend(groups, trend_by::day, {}, {});
  const trend_chart& yield = a.series[0].charts[0];
  ASSERT_EQ(yield.name, "yield");
  EXPECT_EQ(yield.left_out, std::vector<size_t>{4});
  EXPECT_EQ(yield.baseline_groups, 19u);
  ASSERT_TRUE(yield.centre);
  EXPECT_NEAR(*yield.centre, 0.92, 1e-15);
  ASSERT_FALSE(yield.alarms.empty());
  const spc_alarm& first = yield.alarms[0];
  EXPECT_EQ(first.rule, run_rule::beyond_3_sigma);
  EXPECT_EQ(first.first, 4u);
  EXPECT_EQ(first.side, -1);
  EXPECT_FALSE(first.by_chance);
  EXPECT_LT(first.expected, 1e-50);
  // Among the alarms that count, first (the yield's EWMA and CUSUM see the
  // day too).
  const std::vector<trend_alarm> order = alarms_in_order(a);
  const auto at = std::find_if(order.begin(), order.end(),
                               [&](const trend_alarm& t) { return t.alarm == &first; });
  ASSERT_NE(at, order.end());
  EXPECT_TRUE(
      std::all_of(order.begin(), at + 1, [](const trend_alarm& t) { return !t.alarm->by_chance; }));
}

}  // namespace
}  // namespace otptool
