// One formatting call, for bench/instructions to count with callgrind.
//
//   format_once IMAGE            the call with a log sink that does not
//                                format: the plug-in's own work alone
//   format_once IMAGE format     the call, its sink formatting every line
//                                into 1024 bytes as the platform does
//   format_once IMAGE floor      the call's log lines, recorded, then
//                                formatted again by replay_floor() with the
//                                same sink and no decoding at all
//
// IMAGE is "valid" (the built-in sample) or "empty" (every section empty).
#include <cstring>
#include <vector>

#include "bench/log_replay.h"
#include "eeprom_lib_descriptor.h"
#include "tools/otpimage/sample.h"

namespace {

enum class sink { none, format, record };
sink g_sink = sink::none;
std::vector<bench::recorded_line> g_recorded;

}  // namespace

extern "C" int __android_log_print(int, const char*, const char* fmt, ...) {
  if (g_sink == sink::none)
    return 1;
  va_list ap;
  va_start(ap, fmt);
  if (g_sink == sink::format)
    bench::format_as_platform(fmt, ap);
  else
    g_recorded.push_back(bench::record(fmt, ap));
  va_end(ap);
  return 1;
}

// The floor, apart so that callgrind counts it alone.
extern "C" __attribute__((noinline)) void replay_floor() {
  for (const bench::recorded_line& r : g_recorded)
    bench::replay(r);
}

int main(int argc, char** argv) {
  static eeprom_ctrl ctrl;
  const bool empty = argc > 1 && std::strcmp(argv[1], "empty") == 0;
  const char* mode = argc > 2 ? argv[2] : "";
  static const otpimage::image_bytes image = empty
                                                 ? otpimage::image_writer(otpimage::sample_values())
                                                       .all(otpimage::section_state::empty)
                                                       .build()
                                                 : otpimage::sample_image();
  eeprom_lib_descriptor* d = lumdo_s5k3m3_ondrel_eeprom_open_lib();
  ctrl.otp_buffer = const_cast<uint8_t*>(image.data());
  ctrl.otp_num_bytes = static_cast<uint32_t>(image.size());
  g_sink = std::strcmp(mode, "format") == 0  ? sink::format
           : std::strcmp(mode, "floor") == 0 ? sink::record
                                             : sink::none;
  d->format_calibration_data(&ctrl);
  if (g_sink == sink::record) {
    g_sink = sink::format;
    replay_floor();
  }
  return 0;
}
