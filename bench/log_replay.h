// The floor of a formatting call: its log lines recorded once (format and
// arguments), then formatted again by vsnprintf with no decoding at all. Used
// by format_bench (timed) and format_once (counted by callgrind), so that
// both measure the same floor.
//
// Every line's arguments after the function name and line number are all of
// one kind (integers, doubles, or a pointer), which lets them be replayed
// through vsnprintf's own path with no type erasure.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct recorded_line {
  std::string format;
  std::string function;
  int line;
  char kind;  // 'i' integers, 'd' doubles, 'p' a pointer and an integer, '-' none
  std::vector<int> ints;
  std::vector<double> doubles;
  const void* pointer = nullptr;
};

// What the platform's liblog does with each line: format it into 1024 bytes.
inline void format_as_platform(const char* fmt, va_list ap) {
  char text[1024];
  vsnprintf(text, sizeof text, fmt, ap);
  asm volatile("" : : "r"(text) : "memory");  // the text is "used"
}

inline recorded_line record(const char* fmt, va_list ap) {
  recorded_line r{fmt, "", 0, '-', {}, {}, nullptr};
  bool first_string = true, first_int = true;
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%')
      continue;
    ++p;
    if (*p == '%')
      continue;
    while (*p && std::strchr("0123456789.-+ #l", *p))
      ++p;
    switch (*p) {
      case 's':
        if (first_string)
          r.function = va_arg(ap, const char*);
        first_string = false;
        break;
      case 'd':
      case 'x':
      case 'u':
        if (first_int && !first_string) {
          r.line = va_arg(ap, int);
          first_int = false;
        } else {
          if (r.kind != 'p')
            r.kind = 'i';
          r.ints.push_back(va_arg(ap, int));
        }
        break;
      case 'f':
        r.kind = 'd';
        r.doubles.push_back(va_arg(ap, double));
        break;
      case 'p':
        r.kind = 'p';
        r.pointer = va_arg(ap, const void*);
        break;
    }
  }
  return r;
}

inline void platform_format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  format_as_platform(fmt, ap);
  va_end(ap);
}

template <typename T, size_t... I>
void replay(const recorded_line& r, const std::vector<T>& v, std::index_sequence<I...>) {
  platform_format(r.format.c_str(), r.function.c_str(), r.line, static_cast<T>(v[I])...);
}

template <typename T, size_t... N>
void replay_n(const recorded_line& r, const std::vector<T>& v, std::index_sequence<N...>) {
  // Dispatch on the argument count at run time, to a call with that many.
  (void)((v.size() == N ? (replay<T>(r, v, std::make_index_sequence<N>{}), true) : false) || ...);
}

inline void replay(const recorded_line& r) {
  switch (r.kind) {
    case 'i':
      replay_n(r, r.ints, std::make_index_sequence<18>{});
      break;
    case 'd':
      replay_n(r, r.doubles, std::make_index_sequence<18>{});
      break;
    case 'p':
      platform_format(r.format.c_str(), r.function.c_str(), r.line, r.pointer,
                      r.ints.empty() ? 0 : r.ints[0]);
      break;
    default:
      platform_format(r.format.c_str(), r.function.c_str(), r.line);
  }
}

}  // namespace bench
