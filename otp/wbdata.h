// White-balance arithmetic, each precision step in its own typed variable.
#pragma once

#include <cstdint>

// A code stands for the ratio (code - 0.5) / 1023: single to double, the
// subtraction and division in double, rounded back to single. Never zero.
inline float awb_decode_ratio(uint16_t code) {
  const float code_single = static_cast<float>(code);
  const double code_double = code_single;
  const double shifted = code_double + -0.5;
  const double quotient = shifted / 1023.0;
  return static_cast<float>(quotient);
}

// The largest |module - golden| / golden the white-balance test passes.
inline constexpr float awb_tolerance = 0.15f;

// |module - golden| / golden in single precision, divided by the golden value
// with its sign, compared strictly with awb_tolerance: a quotient of 0.15f
// passes.
inline bool awb_out_of_limit(float module, float golden) {
  const float difference = module - golden;
  const float magnitude = __builtin_fabsf(difference);
  const float relative = magnitude / golden;
  return relative > awb_tolerance;
}
