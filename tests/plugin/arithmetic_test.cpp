// The white-balance and autofocus arithmetic, called directly, against exact
// integer arithmetic over every input that matters.
#include <gtest/gtest.h>

#include <cstdint>

#include "otp/afdata.h"
#include "otp/wbdata.h"

namespace {

// Every distance from -65535 to 65535, from both ends of the position range.
TEST(AutofocusArithmetic, MarginsEqualExactIntegerArithmeticForEveryDistance) {
  for (int32_t distance = -65535; distance <= 65535; ++distance) {
    // The first two values put infinity, then macro, at an end of the 16-bit range: a distance of
    // -1000 gives 32767 and -31768. The third lies between the ends where it can.
    const int32_t infinities[] = {distance >= 0 ? INT16_MIN : INT16_MAX,
                                  distance >= 0 ? INT16_MAX - distance : INT16_MIN - distance,
                                  distance >= -32768 && distance <= 32767 ? 0 : INT16_MIN / 2};
    for (int32_t infinity : infinities) {
      const int32_t macro = infinity + distance;
      // Drops only the third value, when -16384 + distance leaves the range, as for a distance of
      // 50000. The first two always fit.
      if (macro < INT16_MIN || macro > INT16_MAX)
        continue;
      const af_positions got = af_widen(macro, infinity);
      // C++ integer division truncates toward zero, as the margins must.
      const int32_t exact_infinity = (2 * infinity - distance) / 2;
      // One fraction is truncated once, over the sum: macro 100 and distance 10 give 2660 / 25 =
      // 106. Truncating the margin apart from the position can differ when their signs do.
      const int32_t exact_macro = (25 * macro + 16 * distance) / 25;
      ASSERT_EQ(got.infinity, exact_infinity)
          << "distance " << distance << " infinity " << infinity;
      ASSERT_EQ(got.macro, exact_macro) << "distance " << distance << " infinity " << infinity;
    }
  }
}

TEST(AutofocusArithmetic, RangeFailsAtNonPositiveDistancesAndFrom5115) {
  // So 1 to 5114 is accepted, both ends included.
  for (int32_t distance = -65535; distance <= 65535; ++distance) {
    ASSERT_EQ(af_distance_out_of_range(distance), distance <= 0 || distance >= 5115) << distance;
  }
}

TEST(AutofocusArithmetic, StoresSaturateToSixteenBits) {
  // Margins that af_widen can produce: -53739 is the macro for infinity 0 and distance -32768, and
  // 65534 the infinity for 32767 and distance -65535.
  EXPECT_EQ(af_store(-53739), INT16_MIN);
  EXPECT_EQ(af_store(65534), INT16_MAX);
  EXPECT_EQ(af_store(-32768), INT16_MIN);
  EXPECT_EQ(af_store(1023), 1023);
  EXPECT_EQ(af_store(-1), -1);
}

TEST(WhiteBalanceArithmetic, DecodeIsTheSingleNearestToTheDoubleQuotient) {
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    const double exact = (static_cast<double>(code) - 0.5) / 1023.0;
    const float got = awb_decode_ratio(static_cast<uint16_t>(code));
    ASSERT_EQ(got, static_cast<float>(exact)) << code;
    // The half code offset keeps every result away from 0, so a decoded golden ratio can be
    // divided by.
    ASSERT_NE(got, 0.0f) << code;
  }
}

TEST(WhiteBalanceArithmetic, ToleranceBoundaryCodes) {
  const float module = awb_decode_ratio(512);
  // The module decodes to 511.5 / 1023. Golden 446 gives 66 / 445.5 = 0.1481, 445 gives 67 / 444.5
  // = 0.1507; 602 gives 0.1496, 603 gives 0.1510. For golden 0 the quotient is 512 / -0.5,
  // negative and so below the limit.
  struct {
    uint16_t golden;
    bool out;
  } cases[] = {{446, false}, {602, false}, {445, true}, {603, true}, {0, false}, {512, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(awb_out_of_limit(module, awb_decode_ratio(c.golden)), c.out) << c.golden;
  }
  // A quotient of exactly 0.15f passes on either side: strict, and absolute.
  ASSERT_EQ(3.0f / 20.0f, 0.15f);
  EXPECT_FALSE(awb_out_of_limit(23.0f, 20.0f));
  EXPECT_FALSE(awb_out_of_limit(17.0f, 20.0f));
  EXPECT_TRUE(awb_out_of_limit(23.0001f, 20.0f));
}

}  // namespace
