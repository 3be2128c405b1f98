// The printf directive parser, on formats the build hands the log: every
// format is split or refused, and each conversion it takes is written
// exactly as the C library's snprintf writes it, for arguments drawn from
// the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/printf_directive.h"

namespace {

// Up to 8 bytes of the input as a number, consumed.
uint64_t take(const uint8_t*& data, size_t& size) {
  uint64_t v = 0;
  for (int i = 0; i < 8 && size > 0; ++i, ++data, --size)
    v = v << 8 | *data;
  return v;
}

// A directive whose width or precision is written with more than three
// digits could ask for gigabytes: not compared.
bool modest(const std::string& d) {
  size_t run = 0;
  for (char c : d) {
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run > 3)
      return false;
  }
  return true;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string printf_text(const otptool::conversion& v, const otptool::printf_arg* a) {
  char out[8192];
  const char* f = v.directive.c_str();
  const int s0 = static_cast<int>(a[0].bits), s1 = static_cast<int>(a[1].bits);
  const otptool::printf_arg& x = a[v.stars];
  auto put = [&](auto value) {
    if (v.stars == 0)
      return std::snprintf(out, sizeof out, f, value);
    if (v.stars == 1)
      return std::snprintf(out, sizeof out, f, s0, value);
    return std::snprintf(out, sizeof out, f, s0, s1, value);
  };
  int n = 0;
  switch (v.kind) {
    case otptool::arg_kind::i32:
      n = put(static_cast<int>(x.bits));
      break;
    case otptool::arg_kind::i64:
    case otptool::arg_kind::ilong:
    case otptool::arg_kind::isize:
    case otptool::arg_kind::iptrdiff:
    case otptool::arg_kind::imax:
      n = put(static_cast<long>(x.bits));
      break;
    case otptool::arg_kind::pointer:
      n = put(reinterpret_cast<void*>(static_cast<uintptr_t>(x.bits)));
      break;
    case otptool::arg_kind::string:
      n = put(x.text);
      break;
    case otptool::arg_kind::f64: {
      double d;
      std::memcpy(&d, &x.bits, sizeof d);
      n = put(d);
      break;
    }
    case otptool::arg_kind::f80:
      return "";
  }
  return n >= 0 && static_cast<size_t>(n) < sizeof out ? std::string(out, static_cast<size_t>(n))
                                                       : std::string("(too long)");
}
#pragma GCC diagnostic pop

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The format: up to the first 0 byte; the arguments' bits after it.
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t format_bytes = end ? static_cast<size_t>(end - data) : size;
  const std::string format(reinterpret_cast<const char*>(data), format_bytes);
  data += format_bytes;
  size -= format_bytes;
  std::string before;
  std::vector<otptool::conversion> conversions;
  if (!otptool::split_format(format, before, conversions))
    return 0;
  static const char kText[] = "lsc: 3 planes";
  for (const otptool::conversion& v : conversions) {
    otptool::printf_arg args[3];
    for (int i = 0; i < v.stars; ++i)
      args[i].bits = static_cast<uint64_t>(static_cast<int64_t>(take(data, size) % 129) - 64);
    args[v.stars].bits = take(data, size);
    if (v.kind == otptool::arg_kind::i32 && v.conv == 'c')
      args[v.stars].bits &= 0xff;
    args[v.stars].text = kText;
    if (!modest(v.directive))
      continue;
    std::string text;
    otptool::append_conversion(v, args, text);
    const std::string want = printf_text(v, args);
    if (want != "(too long)" && text != want)
      __builtin_trap();
  }
  return 0;
}
