// A saved lot read back (`report --baseline FILE`): any file gives its
// entries and capability rows or one message naming the line; nothing
// escapes, and no input crashes, hangs or takes memory without bound.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "parse/lot_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader takes a path: the input written to this process's own file.
  static const std::string path = [] {
    static std::string p = "/tmp/otptool-lot-json-fuzz." + std::to_string(getpid());
    std::atexit([] { std::remove(p.c_str()); });
    return p;
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  size_t entries = 0;
  const auto rows = otptool::read_lot_json(path, [&](const otptool::entry_record&) { ++entries; });
  if (!rows && rows.error().empty())
    __builtin_trap();  // a message always says what is wrong
  return 0;
}
