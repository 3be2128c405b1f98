// The two system properties that carry the verdict: the status ("ok" or
// "fail") and, with "fail", the error mask in decimal.
#pragma once

inline constexpr char otp_status_key[] = "persist.camera.otp.aux.status";
inline constexpr char otp_status_value_key[] = "persist.camera.otp.aux.status.value";
