#include "host/load_screen.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace otptool {

namespace {

// What a plug-in must not take from other libraries for one load to serve
// every image: state it would keep outside its own data.
constexpr const char* kStatefulImports[] = {
    "malloc",
    "calloc",
    "realloc",
    "free",
    "reallocarray",
    "posix_memalign",
    "aligned_alloc",
    "memalign",
    "valloc",
    "strdup",
    "strndup",
    "mmap",
    "mmap64",
    "sbrk",
    "brk",
    "pthread_create",
    "pthread_key_create",
    "__cxa_atexit",
    "atexit",
    "__cxa_thread_atexit_impl",
    "__tls_get_addr",
    "dlopen",
    "fopen",
    "fopen64",
    "open",
    "open64",
    "openat",
    "socket",
    "setenv",
    "putenv",
    "signal",
    "sigaction",
};

// The libraries a plug-in may need for one load to serve every image: the
// C library and the platform's, which this tool supplies itself and whose
// state a run leaves as it found it (properties are cleared before each
// run, the logger is the tool's). A library of the build's own may keep
// state the reset of the plug-in's data does not cover.
constexpr const char* kPlatformLibraries[] = {
    "libc.so",   "libc.so.6",    "libm.so",
    "libm.so.6", "libdl.so",     "libdl.so.2",
    "liblog.so", "libcutils.so", "libmmcamera_eeprom_util.so"};

// Whether this process holds `lib` already, loaded before any plug-in (its
// own runtime: a sanitizer's, say), so that it is the tool's, not the build's.
bool held_by_the_tool(const std::string& lib) {
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr)
    return false;
  dlclose(handle);
  return true;
}

}  // namespace

std::string one_load_ruled_out(const elf_file& facts) {
  for (const std::string& lib : facts.needed) {
    if (std::find(std::begin(kPlatformLibraries), std::end(kPlatformLibraries), lib) ==
            std::end(kPlatformLibraries) &&
        !held_by_the_tool(lib))
      return "it needs " + lib + ", whose state a reset of the plug-in's own data does not cover";
  }
  for (const char* name : kStatefulImports) {
    if (facts.takes(name))
      return std::string("it imports ") + name;
  }
  for (const std::string& name : facts.imports) {
    if (name.rfind("_Znw", 0) == 0 || name.rfind("_Zna", 0) == 0)
      return "it imports operator new";
  }
  return "";
}

namespace {

// The machine this process runs, and so loads plug-ins for.
#if defined(__x86_64__)
constexpr uint16_t kOwnMachine = 62;
constexpr unsigned kOwnBits = 64;
#elif defined(__arm__)
constexpr uint16_t kOwnMachine = 40;
constexpr unsigned kOwnBits = 32;
#elif defined(__aarch64__)
constexpr uint16_t kOwnMachine = 183;
constexpr unsigned kOwnBits = 64;
#else
constexpr uint16_t kOwnMachine = 0;
constexpr unsigned kOwnBits = 0;
#endif

}  // namespace

bool this_process_is_the_target() {
  return kOwnMachine == 40;
}

bool own_machine(const elf_file& f) {
  return f.machine == kOwnMachine && f.bits == kOwnBits && f.little_endian;
}

bool target_machine(const elf_file& f) {
  return f.machine == 40 && f.bits == 32 && f.little_endian;
}

// "a 64-bit ARM shared object", "a big-endian 32-bit ARM shared object".
std::string object_kind(const elf_file& f) {
  std::string kind = f.little_endian ? "" : "big-endian ";
  kind += machine_name(f);
  const bool vowel = std::strchr("aeiouAEIOU8", kind[0]) != nullptr;
  return std::string(vowel ? "an " : "a ") + kind +
         (f.type == 3 ? " shared object" : " ELF file that is no shared object");
}

}  // namespace otptool
