// The floor of judging a lot with the plug-in that ships: what is left when
// nothing but reading and decoding is done. It loads the plug-in with
// dlopen, as otptool does, and answers its log and property calls itself
// with calls that do nothing (this program's definitions come before the
// platform's libraries for the plug-in's imports); nothing is formatted,
// kept, compared or written.
//
//   otptool_floor PLUGIN DIR     every file of DIR, in name order, read (open,
//                                fstat, read, close) and handed to the
//                                plug-in, the format call then the items
//                                call, on one record; prints the time per
//                                image in microseconds: "floor 6.5"
//   otptool_floor PLUGIN FILE    one image so, then one line naming it: the
//                                floor of `otptool check FILE`, process start
//                                to end
//
// Built for the computer and, by the arm preset, for 32-bit ARM (run under
// qemu-arm, the floor of judging the ARM build).
#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/image_files.h"
#include "eeprom_lib_descriptor.h"

extern "C" {
__attribute__((visibility("default"))) int __android_log_print(int, const char*, const char*, ...) {
  return 1;
}
__attribute__((visibility("default"))) int property_set(const char*, const char*) {
  return 0;
}
}

namespace {

eeprom_ctrl g_record;

void judge(const eeprom_lib_descriptor* d, const std::string& path) {
  std::vector<uint8_t> image = bench::read_file(path);
  uint8_t none[1] = {0};
  g_record.otp_buffer = image.empty() ? none : image.data();
  g_record.otp_num_bytes = static_cast<uint32_t>(image.size());
  d->format_calibration_data(&g_record);
  d->get_calibration_items(&g_record);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: otptool_floor PLUGIN DIR|FILE\n");
    return 2;
  }
  void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  using open_fn = eeprom_lib_descriptor* (*)();
  const auto open_lib =
      plugin ? reinterpret_cast<open_fn>(dlsym(plugin, "lumdo_s5k3m3_ondrel_eeprom_open_lib"))
             : nullptr;
  if (open_lib == nullptr) {
    std::fprintf(stderr, "otptool_floor: %s\n", dlerror());
    return 2;
  }
  const eeprom_lib_descriptor* d = open_lib();
  struct stat st;
  if (stat(argv[2], &st) != 0) {
    std::fprintf(stderr, "otptool_floor: %s: no such file or directory\n", argv[2]);
    return 2;
  }
  if (!S_ISDIR(st.st_mode)) {
    judge(d, argv[2]);
    std::printf("%s: judged\n", argv[2]);
    return 0;
  }
  const std::vector<std::string> paths = bench::sorted_files(argv[2]);
  if (paths.empty())
    return 2;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& p : paths)
    judge(d, p);
  const auto end = std::chrono::steady_clock::now();
  std::printf("floor %.2f\n", std::chrono::duration<double, std::micro>(end - start).count() /
                                  static_cast<double>(paths.size()));
  return 0;
}
