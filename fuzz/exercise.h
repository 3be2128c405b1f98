// What both fuzzers do with an image: several formatting calls on one load
// (so the accumulated state is exercised), the lens-shading export and the
// items call, each followed by the plug-in's invariants. Any violation aborts,
// which libFuzzer reports as a finding.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs the plug-in's entries on `image` (exactly `size` bytes, so any read
// past the end is caught), starting from a zeroed calibration_state.
void exercise(const uint8_t* image, size_t size);
