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
//
//   format_once time DIR         for bench/tool: every file of DIR read into
//                                memory, then the call with the formatting
//                                sink over them, in turn; then each file read
//                                (open, fstat, read, close) and the call,
//                                again; prints the two per-image times in
//                                microseconds: "call 187.2 read+call 195.0"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/image_files.h"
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

namespace {

int time_calls(const char* dir) {
  const std::vector<std::string> paths = bench::sorted_files(dir);
  if (paths.empty())
    return 2;
  std::vector<std::vector<uint8_t>> images;
  for (const std::string& p : paths)
    images.push_back(bench::read_file(p));
  static eeprom_ctrl ctrl;
  eeprom_lib_descriptor* d = lumdo_s5k3m3_ondrel_eeprom_open_lib();
  g_sink = sink::format;
  auto call = [&](std::vector<uint8_t>& image) {
    ctrl.otp_buffer = image.data();
    ctrl.otp_num_bytes = static_cast<uint32_t>(image.size());
    d->format_calibration_data(&ctrl);
    d->get_calibration_items(&ctrl);
  };
  using clock = std::chrono::steady_clock;
  const auto a = clock::now();
  for (std::vector<uint8_t>& image : images)
    call(image);
  const auto b = clock::now();
  for (const std::string& p : paths) {
    std::vector<uint8_t> image = bench::read_file(p);
    call(image);
  }
  const auto c = clock::now();
  const double n = static_cast<double>(paths.size());
  std::printf("call %.1f read+call %.1f\n",
              std::chrono::duration<double, std::micro>(b - a).count() / n,
              std::chrono::duration<double, std::micro>(c - b).count() / n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "time") == 0)
    return time_calls(argv[2]);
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
