// The section checksum's arithmetic, without logging: shared by the plug-in's
// checksum and by the tools that tell why a section failed.
#pragma once

#include <cstdint>
#include <span>

// The data bytes' sum (at most 1768 bytes of 255,
// so 32 bits cannot overflow), and the value a stored checksum must hold for
// that sum. The modulus is 65535, so it lies in 1 .. 65535.
constexpr uint32_t section_sum(std::span<const uint8_t> data) {
  uint32_t sum = 0;
  for (uint8_t byte : data)
    sum += byte;
  return sum;
}
constexpr uint16_t checksum_for_sum(uint32_t sum) {
  return static_cast<uint16_t>(sum % 65535u + 1u);
}
