// The time now in UTC as every output writes it: "2026-12-24T17:35:20Z".
#pragma once

#include <ctime>
#include <string>

namespace otptool {

inline std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &t);
  return buf;
}

}  // namespace otptool
