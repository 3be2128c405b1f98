// Autofocus arithmetic, each precision step in its own typed variable.
#pragma once

#include <cstdint>

// Range test on distance = macro - infinity: macro must lie above infinity
// and 0.2f * distance (single precision) stay below 1023. 5114 passes, 5115
// fails.
constexpr bool af_distance_out_of_range(int32_t distance) {
  if (distance <= 0)
    return true;
  const float distance_single = static_cast<float>(distance);
  const float product = distance_single * 0.2f;
  return product >= 1023.0f;
}

// The distances the range test passes, first to last.
inline constexpr int32_t af_distance_first = 1;
inline constexpr int32_t af_distance_last = 5114;
static_assert(af_distance_out_of_range(af_distance_first - 1) &&
              !af_distance_out_of_range(af_distance_first) &&
              !af_distance_out_of_range(af_distance_last) &&
              af_distance_out_of_range(af_distance_last + 1));

struct af_positions {
  int32_t macro;
  int32_t infinity;
};

// The margins, before the limits: infinity moves down by half the distance,
// macro up by 0.64 of it, in double precision from the distance converted to
// single (exact for |distance| <= 65535); products and sums are separate
// operations, and the results truncate toward zero. They equal
// infinity - distance / 2 and macro + 16 * distance / 25, truncated.
inline af_positions af_widen(int32_t macro, int32_t infinity) {
  const int32_t distance = macro - infinity;
  const float distance_single = static_cast<float>(distance);
  const double distance_double = distance_single;
  const double infinity_shift = distance_double * -0.5;
  const double infinity_sum = static_cast<double>(infinity) + infinity_shift;
  const double macro_shift = distance_double * 0.64;
  const double macro_sum = static_cast<double>(macro) + macro_shift;
  return {static_cast<int32_t>(macro_sum), static_cast<int32_t>(infinity_sum)};
}

// Limits of the widened range: only the side each margin moves towards.
inline constexpr int32_t af_macro_cap = 1023;
inline constexpr int32_t af_infinity_floor = 0;

// A 32-bit position into a signed 16-bit record field, saturated: a wide
// negative distance must not wrap a macro of -53739 into +11797.
constexpr int16_t af_store(int32_t position) {
  return static_cast<int16_t>(position < INT16_MIN   ? INT16_MIN
                              : position > INT16_MAX ? INT16_MAX
                                                     : position);
}
