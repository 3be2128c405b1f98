// One formatting call with a log sink that does not format: the plug-in's
// own work alone, for bench/instructions to count. With the argument "empty"
// every section of the image is empty; otherwise it is the built-in sample.
#include <cstring>

#include "eeprom_lib_descriptor.h"
#include "tools/otpimage/sample.h"

extern "C" int __android_log_print(int, const char*, const char*, ...) {
  return 1;
}

int main(int argc, char** argv) {
  static eeprom_ctrl ctrl;
  const bool empty = argc > 1 && std::strcmp(argv[1], "empty") == 0;
  static const otpimage::image_bytes image = empty
                                                 ? otpimage::image_writer(otpimage::sample_values())
                                                       .all(otpimage::section_state::empty)
                                                       .build()
                                                 : otpimage::sample_image();
  eeprom_lib_descriptor* d = lumdo_s5k3m3_ondrel_eeprom_open_lib();
  ctrl.otp_buffer = const_cast<uint8_t*>(image.data());
  ctrl.otp_num_bytes = static_cast<uint32_t>(image.size());
  d->format_calibration_data(&ctrl);
  return 0;
}
