// Control limits and run rules against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/otptool/model/spc.h"

namespace otptool {
namespace {

// A series that trips nothing: it crosses the centre line at every point
// and never goes beyond 1 sigma.
std::vector<std::optional<chart_point>> calm(size_t n) {
  std::vector<std::optional<chart_point>> s;
  for (size_t i = 0; i < n; ++i) {
    const double z = i % 2 == 0 ? 0.5 : -0.5;
    s.push_back(chart_point{z, z});
  }
  return s;
}

void set(std::vector<std::optional<chart_point>>& s, size_t i, double z) {
  s[i] = chart_point{z, z};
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

}  // namespace
}  // namespace otptool
