// What the tool needs to know of a shared object before it loads one: its
// machine and word size, which symbols it takes from other libraries and
// which it offers, and the shape of its writable memory. Read from the file
// itself, every offset checked: a damaged or foreign file is described, or
// refused with the reason, never trusted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/result.h"

namespace otptool {

struct elf_file {
  unsigned bits = 0;  // 32 or 64
  bool little_endian = true;
  uint16_t machine = 0;  // e_machine: 62 x86-64, 40 ARM, 183 AArch64, 3 i386
  uint16_t type = 0;     // e_type: 3 for a shared object
  // Dynamic symbols, by name (little-endian objects only).
  std::vector<std::string> imports;   // undefined, weak ones included
  std::vector<std::string> exports;   // defined
  std::vector<std::string> needed;    // DT_NEEDED: the libraries it loads, as named
  unsigned writable_segments = 0;     // PT_LOAD with PF_W
  bool thread_local_storage = false;  // a PT_TLS header

  bool offers(const std::string& symbol) const;
  bool takes(const std::string& symbol) const;
};

// "x86-64", "32-bit ARM", "64-bit ARM", "32-bit x86", or "32-bit machine 8".
std::string machine_name(const elf_file& f);

// The ELF facts of `path`, or why it is not an ELF shared object ("is not an
// ELF file", "is cut short in its section headers", ...).
result<elf_file> read_elf(const std::string& path);

}  // namespace otptool
