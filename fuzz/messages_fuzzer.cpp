// The messages a worker process and the ARM host send back, where the
// judged build runs: an entry's record and its texts, two builds'
// differences, and a run's answer. Each decodes to a value or to one
// message; none crashes, hangs or takes memory without bound. An entry
// that decodes is encoded again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/session_wire.h"
#include "lot/difference_codec.h"
#include "lot/entry_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  // The first byte chooses the decoder; the rest is the message.
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const otptool::result<otptool::entry_message> m = otptool::entry_message::decode(bytes);
      if (!m) {
        if (m.error().empty())
          __builtin_trap();
        break;
      }
      const std::string again = m->encode();
      const otptool::result<otptool::entry_message> twice = otptool::entry_message::decode(again);
      if (!twice || twice->encode() != again)
        __builtin_trap();
      break;
    }
    case 1: {
      const auto d = otptool::decode_differences(bytes);
      if (!d && d.error().empty())
        __builtin_trap();
      break;
    }
    case 2: {
      const auto r = otptool::decode_run(std::string_view(bytes));
      if (!r && r.error().empty())
        __builtin_trap();
      break;
    }
  }
  return 0;
}
