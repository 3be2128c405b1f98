// Every one of the 2^32 floats written by json_writer::single_chars as its
// plain path (the float's shortest text read back with strtod) writes it:
// the proof of the fast path, in a few minutes on the machine's threads
// (the tests hold it to a spread of a million).
//
// usage: single_chars_proof [THREADS]
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "output/json_writer.h"

int main(int argc, char** argv) {
  using otptool::json_writer;
  const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1]))
                                    : std::max(1u, std::thread::hardware_concurrency());
  std::atomic<uint64_t> differ{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (uint64_t b = t; b < (uint64_t{1} << 32); b += threads) {
        const uint32_t bits = static_cast<uint32_t>(b);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        char fast[64], plain[64];
        const std::string_view a(fast, json_writer::single_chars(fast, v) - fast);
        const std::string_view p(plain, json_writer::single_chars_plain(plain, v) - plain);
        if (a != p && differ++ < 10)
          std::printf("%08x: %.*s, read back: %.*s\n", bits, static_cast<int>(a.size()), a.data(),
                      static_cast<int>(p.size()), p.data());
      }
    });
  }
  for (std::thread& t : pool)
    t.join();
  std::printf("every float: %llu written otherwise than read back\n",
              static_cast<unsigned long long>(differ.load()));
  return differ == 0 ? 0 : 1;
}
