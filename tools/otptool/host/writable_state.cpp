/*
 * Finds where a loaded object's single writable segment lies, saves a copy of it, and later writes
 * the copy back or compares the memory with it. capture() first checks the facts read from the
 * file, then asks the loader for the base address and lets visit() pick the matching object's
 * segments out of the program headers. The state keeps a raw address into that object, so
 * restore() and unchanged() may be called only while it stays loaded.
 */
#include "host/writable_state.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace otptool {

namespace {

struct found_segment {
  ElfW(Addr) base = 0;
  bool found = false;
  unsigned writable = 0;
  bool tls = false;
  uintptr_t start = 0, end = 0;  // the writable segment, loaded
  uintptr_t relro_start = 0, relro_end = 0;
  std::vector<std::pair<uintptr_t, uintptr_t>> read_only;
};

// Returning 0 moves dl_iterate_phdr on to the next object, and 1 ends the walk. With several
// writable segments `start` and `end` hold the last one, so they mean something only once
// capture() has seen a count of 1.
int visit(dl_phdr_info* info, size_t, void* data) {
  auto* f = static_cast<found_segment*>(data);
  if (info->dlpi_addr != f->base)
    return 0;
  f->found = true;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type == PT_LOAD && (p.p_flags & PF_W) != 0) {
      ++f->writable;
      f->start = info->dlpi_addr + p.p_vaddr;
      // The size in memory, not in the file, so that zero-initialised data is covered as well.
      f->end = f->start + p.p_memsz;
    } else if (p.p_type == PT_LOAD) {
      const uintptr_t first = info->dlpi_addr + p.p_vaddr;
      f->read_only.emplace_back(first, first + p.p_memsz);
    } else if (p.p_type == PT_TLS) {
      f->tls = true;
    } else if (p.p_type == PT_GNU_RELRO) {
      f->relro_start = info->dlpi_addr + p.p_vaddr;
      f->relro_end = f->relro_start + p.p_memsz;
    }
  }
  return 1;
}

// The library's data lies between its globals' guard zones in an
// AddressSanitizer build, where memcpy would report them: copied by hand.
#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize("address"))) void copy_bytes(uint8_t* to, const uint8_t* from,
                                                        size_t n) {
  // volatile keeps the compiler from turning the loop back into a memcpy call, which the sanitizer
  // would check.
  volatile uint8_t* t = to;
  for (size_t i = 0; i < n; ++i)
    t[i] = from[i];
}
__attribute__((no_sanitize("address"))) bool same_bytes(const uint8_t* a, const uint8_t* b,
                                                        size_t n) {
  const volatile uint8_t* x = a;
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != b[i])
      return false;
  }
  return true;
}
#else
void copy_bytes(uint8_t* to, const uint8_t* from, size_t n) {
  std::memcpy(to, from, n);
}
bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
  return std::memcmp(a, b, n) == 0;
}
#endif

}  // namespace

result<writable_state> writable_state::capture(void* handle, const elf_file& facts) {
  if (facts.thread_local_storage)
    return failure{"it has thread-local storage"};
  if (facts.writable_segments != 1)
    return failure{"it has " + std::to_string(facts.writable_segments) + " writable segments"};
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
    return failure{"the loader does not say where it is"};
  found_segment f;
  f.base = map->l_addr;
  dl_iterate_phdr(visit, &f);
  if (!f.found)
    return failure{"the loader does not list it"};
  if (f.tls)
    return failure{"it has thread-local storage"};
  if (f.writable != 1)
    return failure{"it has " + std::to_string(f.writable) + " writable segments"};
  uintptr_t start = f.start;
  // The relocated part the loader made read-only comes first, if any.
  if (f.relro_end > f.relro_start) {
    if (f.relro_start > f.start || f.relro_end > f.end)
      return failure{"its read-only-after-relocation part is not at the start of its data"};
    // Writing to the read-only part would fault in restore(), so the copy starts after it: data
    // from 0x3000 to 0x5000 with a read-only part up to 0x3800 saves 0x3800 to 0x5000.
    start = f.relro_end;
  }
  auto* p = reinterpret_cast<uint8_t*>(start);
  std::vector<uint8_t> saved(f.end - start);
  copy_bytes(saved.data(), p, saved.size());
  writable_state state(p, std::move(saved));
  state.read_only_ = std::move(f.read_only);
  return state;
}

void writable_state::restore() const {
  copy_bytes(start_, saved_.data(), saved_.size());
}

bool writable_state::unchanged() const {
  return same_bytes(start_, saved_.data(), saved_.size());
}

}  // namespace otptool
