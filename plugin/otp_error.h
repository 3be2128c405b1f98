// The bits of otp_error_mask, one per way a section can fail, and their
// names as the log and the tools write them.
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

// Names of the bits, lowest (0x01) first.
inline constexpr const char* otp_error_bit_names[] = {
    "OTP_ERR_MODULE_INFO", "OTP_ERR_AWB",  "OTP_ERR_AWB_LIMIT", "OTP_ERR_AF",
    "OTP_ERR_AF_RANGE",    "OTP_ERR_PDAF", "OTP_ERR_LSC"};
inline constexpr uint32_t otp_error_bit_count =
    sizeof otp_error_bit_names / sizeof *otp_error_bit_names;
static_assert(OTP_ERR_ALL == (1u << otp_error_bit_count) - 1);
