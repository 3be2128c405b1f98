// One formatting call on the built-in sample with a log sink that does not
// format: the plug-in's own work alone, for bench/instructions to count.
#include "eeprom_lib_descriptor.h"
#include "tools/otpimage/sample.h"

extern "C" int __android_log_print(int, const char*, const char*, ...) {
  return 1;
}

int main() {
  static eeprom_ctrl ctrl;
  eeprom_lib_descriptor* d = lumdo_s5k3m3_ondrel_eeprom_open_lib();
  ctrl.otp_buffer = const_cast<uint8_t*>(otpimage::sample_image().data());
  ctrl.otp_num_bytes = static_cast<uint32_t>(otpimage::sample_image().size());
  d->format_calibration_data(&ctrl);
  return ctrl.lsc_tables[0].mesh_size == 221 ? 0 : 1;
}
