// The plug-in uses no heap memory: every malloc, calloc, realloc and free,
// and every operator new and delete, made while its entries run is counted
// (the platform stand-ins included), and none may happen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "platform/log.h"
#include "tests/support/plugin_host.h"
#include "tools/otpimage/sample.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {
bool g_counting = false;
int g_calls = 0;
void count() {
  if (g_counting)
    ++g_calls;
}
}  // namespace

// This program's allocator, interposed for the plug-in too (it is dlopen'ed
// into this process and binds to these definitions).
extern "C" {
void* malloc(size_t size) {
  count();
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  count();
  return __libc_realloc(p, size);
}
void free(void* p) {
  count();
  __libc_free(p);
}
}
void* operator new(size_t size) {
  count();
  if (void* p = __libc_malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  count();
  __libc_free(p);
}
void operator delete[](void* p) noexcept {
  operator delete(p);
}
void operator delete(void* p, size_t) noexcept {
  operator delete(p);
}
void operator delete[](void* p, size_t) noexcept {
  operator delete(p);
}

namespace lumdo_test {
namespace {

int g_lines = 0;
void count_line(const __android_log_message*) {
  ++g_lines;
}  // formats nothing, keeps nothing

TEST(ZeroHeapTest, NoEntryAllocates) {
  loaded_plugin plugin;
  __android_log_set_logger(count_line);
  using otpimage::image_writer;
  using otpimage::section_state;
  const otpimage::image_bytes valid = otpimage::sample_image();
  const otpimage::image_bytes empty =
      image_writer(otpimage::sample_values()).all(section_state::empty).build();
  const otpimage::image_bytes corrupt =
      image_writer(otpimage::sample_values()).all(section_state::corrupt).build();
  struct {
    const char* name;
    std::span<const uint8_t> image;
  } cases[] = {{"valid", valid},
               {"empty", empty},
               {"corrupt", corrupt},
               {"short", std::span(valid).first(1876)},
               {"zero bytes", std::span(valid).first(0)}};
  record rec;
  for (const auto& c : cases) {
    rec.attach(c.image);
    if (c.image.empty())
      rec->otp_buffer = const_cast<uint8_t*>(valid.data());
    g_lines = 0;
    g_calls = 0;
    g_counting = true;
    plugin.format(rec.get());
    plugin.items(rec.get());
    plugin.lensshading(rec.get());
    g_counting = false;
    EXPECT_EQ(g_calls, 0) << c.name;
    EXPECT_GT(g_lines, 4) << c.name;  // the entries did run
  }
  g_counting = true;
  plugin.format(nullptr);
  plugin.items(nullptr);
  plugin.lensshading(nullptr);
  g_counting = false;
  EXPECT_EQ(g_calls, 0);
  // The counter itself works.
  g_counting = true;
  void* p = std::malloc(16);
  std::free(p);
  g_counting = false;
  EXPECT_EQ(g_calls, 2);
}

}  // namespace
}  // namespace lumdo_test
