// The library's process-wide verdicts. Zero at load (plain static memory, no
// initialiser runs) and never reset: each section handler rewrites its own
// availability byte, and bits are only ever ORed into otp_error_mask.
#pragma once

#include <stdint.h>

#include "plugin/otp_error.h"

struct lumdo_calibration_state {
  uint8_t is_wbc;
  uint8_t is_afc;
  uint8_t is_lsc;
  uint32_t otp_error_mask;
};

extern lumdo_calibration_state calibration_state;
