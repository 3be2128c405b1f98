// The plug-in's section checksum, which logs what it computes.
#pragma once

#include <cstdint>

#include "otp/checksum_arithmetic.h"
#include "otp/otp_image.h"

// Section checksum: (sum of bytes start .. end, mod 65535) + 1 against the
// big-endian value at pos. Logs its Enter, sum, match (on success) and Exit
// lines. Reads only start .. end, pos and pos + 1; the caller vouches that the
// image holds them.
bool lumdo_s5k3m3_checksum(const otp_image& image, uint32_t start, uint32_t end, uint32_t pos);
