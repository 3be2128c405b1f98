// The library's process-wide verdicts. Zero at load (plain static memory, no
// initialiser runs) and never reset: each section handler rewrites its own
// availability byte, and bits are only ever ORed into otp_error_mask.
#pragma once

#include <stdint.h>

enum otp_error_bit : uint32_t {
  OTP_ERR_MODULE_INFO = 0x01,
  OTP_ERR_AWB = 0x02,
  OTP_ERR_AWB_LIMIT = 0x04,
  OTP_ERR_AF = 0x08,
  OTP_ERR_AF_RANGE = 0x10,
  OTP_ERR_PDAF = 0x20,
  OTP_ERR_LSC = 0x40,
};
inline constexpr uint32_t OTP_ERR_ALL = 0x7F;

struct lumdo_calibration_state {
  uint8_t is_wbc;
  uint8_t is_afc;
  uint8_t is_lsc;
  uint32_t otp_error_mask;
};

extern lumdo_calibration_state calibration_state;
