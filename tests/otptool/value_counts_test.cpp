// A metric's values over a lot, held as counts: the figures a page draws
// come out as from every value kept, and the memory stays bounded; and the
// tests a lot is held to its baseline by.
#include <gtest/gtest.h>

#include "model/cell_counts.h"
#include "model/lot_comparison.h"
#include "model/value_counts.h"

namespace otptool {
namespace {

TEST(ValueCountsTest, TheFiguresAreThoseOfEveryValueKept) {
  value_counts v;
  EXPECT_TRUE(v.empty());
  // Sorted: 1e-05, 1, 2, 2, 3, 5.5; not a number is no value.
  for (float x : {3.0f, 1.0f, 2.0f, 2.0f, 5.5f, 1e-5f, std::nanf("")})
    v.add(x);
  EXPECT_EQ(v.size(), 6u);
  EXPECT_EQ(v.counts().size(), 5u);
  EXPECT_EQ(v.min(), 1e-5f);
  EXPECT_EQ(v.max(), 5.5f);
  EXPECT_EQ(v.at_rank(0), 1e-5f);
  EXPECT_EQ(v.at_rank(2), 2.0f);
  EXPECT_EQ(v.at_rank(3), 2.0f);
  EXPECT_EQ(v.at_rank(5), 5.5f);
  EXPECT_DOUBLE_EQ(v.median(), 2.0);
  v.add(4.0f);  // an odd count: the middle value itself
  EXPECT_DOUBLE_EQ(v.median(), 2.0);
  v.add(4.0f);
  EXPECT_DOUBLE_EQ(v.median(), 2.5);
  EXPECT_EQ(v.grouped(), 0);
}

// 131,073 distinct values from 1000 to 1131.072, one more than are held
// apart: grouped to four significant digits (1000 to 1131), every value
// still counted.
TEST(ValueCountsTest, MoreDistinctValuesThanAreHeldAreGroupedAndAllCounted) {
  value_counts v;
  constexpr size_t n = value_counts::kMaxDistinct + 1;
  ASSERT_EQ(n, 131073u);
  for (size_t i = 0; i < n; ++i)
    v.add(1000.0f + static_cast<float>(i) * 0.001f);
  EXPECT_EQ(v.size(), n);
  EXPECT_EQ(v.grouped(), 4);
  EXPECT_EQ(v.counts().size(), 132u);
  EXPECT_EQ(v.min(), 1000.0f);
  EXPECT_EQ(v.max(), 1131.0f);
  uint64_t counted = 0;
  for (const auto& [value, count] : v.counts())
    counted += count;
  EXPECT_EQ(counted, n);
}

// A map's cell: the same median as every value kept, 0 and -0 one value;
// past 256 distinct values (1000, 1000.5, ... 1128) grouped to four
// significant digits, which makes 1000.5 1000 (or 1001) and leaves the
// median of 257 values, rank 128 (1064), as it is.
TEST(CellCountsTest, TheMedianIsThatOfEveryValueKept) {
  cell_counts c;
  EXPECT_TRUE(c.empty());
  for (float x : {3.0f, 1.0f, 2.0f, 2.0f, 5.5f, 0.0f, -0.0f, std::nanf(""), INFINITY})
    c.add(x);
  EXPECT_EQ(c.size(), 7u);  // sorted: 0, 0, 1, 2, 2, 3, 5.5
  EXPECT_DOUBLE_EQ(c.median(), 2.0);
  c.add(7.0f);
  EXPECT_DOUBLE_EQ(c.median(), 2.0);
  c.add(7.0f);
  c.add(7.0f);  // 0, 0, 1, 2, 2, 3, 5.5, 7, 7, 7: between 2 and 3
  EXPECT_DOUBLE_EQ(c.median(), 2.5);
  EXPECT_EQ(c.grouped(), 0);

  cell_counts many;
  for (int i = 0; i <= 256; ++i)
    many.add(1000.0f + static_cast<float>(i) * 0.5f);
  EXPECT_EQ(many.size(), 257u);
  EXPECT_EQ(many.grouped(), 4);
  EXPECT_DOUBLE_EQ(many.median(), 1064.0);
}

}  // namespace
}  // namespace otptool

namespace otptool {
namespace {

// Hand-computed: 90 of 100 against 70 of 100 pools to 0.8, a standard
// error of sqrt(0.8 * 0.2 * 0.02) = 0.056569, z = 3.5355, p = erfc(2.5)
// = 4.070e-4; means 10 and 11, sd 2 and 2, 25 modules a side: z =
// -1 / (2 * sqrt(0.08)) = -1.7678, p = erfc(1.25) = 0.077100.
TEST(LotComparisonTest, ChangesAreTestedAsByHand) {
  EXPECT_NEAR(*two_proportion_p(90, 100, 70, 100), 4.070e-4, 1e-6);
  EXPECT_NEAR(*mean_difference_p(10, 2, 25, 11, 2, 25), 0.077100, 1e-6);
  // Lots of unequal size pool by their sizes: 70 of 100 against 360 of
  // 400 pools to 430 / 500 = 0.86, a standard error of sqrt(0.86 * 0.14 *
  // (1 / 100 + 1 / 400)) = 0.038794, z = -5.1554, p = 2.531e-07 (the two
  // shares' plain mean, 0.8, would make it 7.7e-06); sd 2 over 25 modules
  // and 4 over 100 pool to sqrt((24 * 4 + 99 * 16) / 123) = 3.69575, z =
  // -1 / (3.69575 * sqrt(1 / 25 + 1 / 100)) = -1.21008, p = 0.226249.
  EXPECT_NEAR(*two_proportion_p(70, 100, 360, 400) / 2.531000e-07, 1, 1e-5);
  EXPECT_NEAR(*two_proportion_p(360, 400, 70, 100) / 2.531000e-07, 1, 1e-5);
  EXPECT_NEAR(*mean_difference_p(10, 2, 25, 11, 4, 100), 0.226249, 1e-6);
  // Nothing to test: a side without entries, a share of 0 or 1 on both
  // sides, fewer than 10 modules, no spread.
  EXPECT_FALSE(two_proportion_p(0, 0, 5, 10));
  EXPECT_FALSE(two_proportion_p(10, 10, 20, 20));
  EXPECT_FALSE(mean_difference_p(10, 2, 9, 11, 2, 25));
  EXPECT_FALSE(mean_difference_p(10, 0, 25, 11, 0, 25));
}

}  // namespace
}  // namespace otptool
