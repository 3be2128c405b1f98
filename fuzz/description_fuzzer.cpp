// otptool make's description parser: every input gives an image of at most
// the full image's size, or one message; nothing escapes (an uncaught
// exception aborts, which libFuzzer reports), and no input crashes, hangs
// or takes memory without bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parse/image_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const otptool::result<std::vector<uint8_t>> image =
      otptool::image_from_description(std::string(reinterpret_cast<const char*>(data), size));
  if (image && image->size() > 2903)
    __builtin_trap();
  if (!image && image.error().empty())
    __builtin_trap();  // a message always says what is wrong
  return 0;
}
