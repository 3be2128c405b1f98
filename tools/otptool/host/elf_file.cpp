/*
 * Reads the facts of an ELF file straight from its bytes, without loading the object. read_elf
 * checks the identification bytes, picks the layout for the file's word size and takes type and
 * machine from the header. For little-endian files read_dynamic then walks the program headers and
 * the section headers, filling in the same elf_file. Symbols and needed libraries are found
 * through sections, so a file with no section headers yields empty lists. The lookups by name rely
 * on the sorting done at the end of that walk.
 */
#include "host/elf_file.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "io/input_file.h"

namespace otptool {

namespace {

constexpr size_t kMaxObjectBytes = size_t{256} << 20;

constexpr uint32_t kPtLoad = 1, kPtTls = 7;
constexpr uint32_t kPfW = 2;
constexpr uint32_t kShtDynsym = 11, kShtDynamic = 6;
constexpr uint64_t kDtNeeded = 1;
constexpr uint16_t kShnUndef = 0;

// Little- or big-endian fields of a file's bytes; every read is checked.
class fields {
 public:
  fields(std::span<const uint8_t> b, bool little) : b_(b), little_(little) {}

  // Compares by subtraction because at + n could wrap around for offsets taken from a file. With
  // 100 bytes, at 90 and n 20, the test is 20 <= 10, so it fails.
  bool has(uint64_t at, uint64_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  // Does no range check itself: callers establish the range with has() first. Byte i of the value,
  // counted from the least significant, comes from the front or the back of the field: bytes 01 02
  // give 0x0201 little-endian and 0x0102 big-endian.
  uint64_t u(uint64_t at, unsigned n) const {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
      const uint64_t byte = b_[at + (little_ ? i : n - 1 - i)];
      v |= byte << (8 * i);
    }
    return v;
  }
  std::span<const uint8_t> bytes() const { return b_; }

 private:
  std::span<const uint8_t> b_;
  bool little_;
};

// The offsets of the ELF structures for one word size.
struct layout {
  unsigned word;  // 4 or 8
  uint64_t phoff, shoff, phentsize, phnum, shentsize, shnum;
  // Program header: type, flags.
  uint64_t ph_flags;
  // Section header: type, offset, size, link, entsize.
  uint64_t sh_type, sh_offset, sh_size, sh_link, sh_entsize;
  // Symbol: name, shndx, size of one.
  uint64_t st_shndx, st_size;
};

constexpr layout kElf32 = {4, 28, 32, 42, 44, 46, 48, 24, 4, 16, 20, 24, 36, 14, 16};
constexpr layout kElf64 = {8, 32, 40, 54, 56, 58, 60, 4, 4, 24, 32, 40, 56, 6, 24};

// Stops at a NUL, at `end` or at the end of the file, whichever comes first, so an unterminated
// name is cut there and a start at or past `end` gives an empty string.
std::string c_string(const fields& f, uint64_t at, uint64_t end) {
  const auto b = f.bytes();
  std::string s;
  while (at < end && at < b.size() && b[at] != 0)
    s.push_back(static_cast<char>(b[at++]));
  return s;
}

result<void> read_dynamic(const fields& f, const layout& l, elf_file& out) {
  const uint64_t phoff = f.u(l.phoff, l.word), phentsize = f.u(l.phentsize, 2),
                 phnum = f.u(l.phnum, 2);
  // Both factors are 16-bit fields, so their product cannot overflow 64 bits. The minimum entry
  // size keeps the type and flags reads below inside each entry.
  if (phnum != 0 && (phentsize < (l.word == 8 ? 56u : 32u) || !f.has(phoff, phnum * phentsize)))
    return failure{"is cut short in its program headers"};
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint64_t at = phoff + i * phentsize;
    const uint32_t type = static_cast<uint32_t>(f.u(at, 4));
    const uint32_t flags = static_cast<uint32_t>(f.u(at + l.ph_flags, 4));
    if (type == kPtLoad && (flags & kPfW) != 0)
      ++out.writable_segments;
    if (type == kPtTls)
      out.thread_local_storage = true;
  }
  const uint64_t shoff = f.u(l.shoff, l.word), shentsize = f.u(l.shentsize, 2),
                 shnum = f.u(l.shnum, 2);
  auto section = [&](uint64_t i, uint64_t field, unsigned n) {
    return f.u(shoff + i * shentsize + field, n);
  };
  if (shnum != 0 && (shentsize < (l.word == 8 ? 64u : 40u) || !f.has(shoff, shnum * shentsize)))
    return failure{"is cut short in its section headers"};
  // A section and the string table it links to, each within the file; the
  // failure names `what` was damaged.
  struct linked {
    uint64_t off, size, str_off, str_size;
  };
  auto with_strings = [&](uint64_t i, const char* what) -> result<linked> {
    const uint64_t off = section(i, l.sh_offset, l.word), size = section(i, l.sh_size, l.word),
                   link = section(i, l.sh_link, 4);
    // The link is used as a section index just below, so it must be under shnum before any field
    // of that section is read.
    if (link >= shnum || !f.has(off, size))
      return failure{std::string("has a damaged ") + what};
    const linked t{off, size, section(link, l.sh_offset, l.word), section(link, l.sh_size, l.word)};
    if (!f.has(t.str_off, t.str_size))
      return failure{"has a damaged dynamic string table"};
    return t;
  };
  for (uint64_t i = 0; i < shnum; ++i) {
    if (section(i, l.sh_type, 4) == kShtDynamic) {
      // The libraries it needs: DT_NEEDED entries, names in the linked
      // string table.
      const result<linked> t = with_strings(i, "dynamic section");
      if (!t)
        return failure{t.error()};
      // Takes whole tag and value pairs only: in a 64-bit file a section of 40 bytes gives two
      // 16-byte entries, and the last 8 bytes are ignored.
      for (uint64_t at = t->off; at + 2 * l.word <= t->off + t->size; at += 2 * l.word) {
        const uint64_t tag = f.u(at, l.word);
        if (tag == 0)
          break;  // DT_NULL
        if (tag == kDtNeeded)
          out.needed.push_back(
              c_string(f, t->str_off + f.u(at + l.word, l.word), t->str_off + t->str_size));
      }
      continue;
    }
    if (section(i, l.sh_type, 4) != kShtDynsym)
      continue;
    const result<linked> t = with_strings(i, "dynamic symbol table");
    if (!t)
      return failure{t.error()};
    const uint64_t off = t->off, size = t->size, str_off = t->str_off, str_size = t->str_size;
    uint64_t entsize = section(i, l.sh_entsize, l.word);
    // An entry size of 0 would divide by zero below, and one smaller than a symbol would let the
    // last reads run past the section.
    if (entsize < l.st_size)
      entsize = l.st_size;
    for (uint64_t s = 1; s < size / entsize; ++s) {  // symbol 0 is the null symbol
      const uint64_t at = off + s * entsize;
      const uint64_t name = f.u(at, 4);
      const uint16_t shndx = static_cast<uint16_t>(f.u(at + l.st_shndx, 2));
      std::string text = c_string(f, str_off + name, str_off + str_size);
      // Nameless symbols, and those whose name offset lies beyond the string table, are left out.
      if (text.empty())
        continue;
      (shndx == kShnUndef ? out.imports : out.exports).push_back(std::move(text));
    }
  }
  // offers() and takes() use binary search, so both lists must be in order; `needed` keeps the
  // file's order.
  std::sort(out.imports.begin(), out.imports.end());
  std::sort(out.exports.begin(), out.exports.end());
  return {};
}

}  // namespace

bool elf_file::offers(const std::string& symbol) const {
  return std::binary_search(exports.begin(), exports.end(), symbol);
}

bool elf_file::takes(const std::string& symbol) const {
  return std::binary_search(imports.begin(), imports.end(), symbol);
}

std::string machine_name(const elf_file& f) {
  switch (f.machine) {
    case 62:
      return f.bits == 64 ? "x86-64" : "32-bit x86-64 (x32)";
    case 40:
      return f.bits == 32 ? "32-bit ARM" : "64-bit ARM (EM_ARM)";
    case 183:
      return f.bits == 64 ? "64-bit ARM" : "32-bit ARM (AArch64 ILP32)";
    case 3:
      return "32-bit x86";
    default:
      return std::to_string(f.bits) + "-bit machine " + std::to_string(f.machine);
  }
}

result<elf_file> read_elf(const std::string& path) {
  const result<std::vector<uint8_t>> bytes = read_input(path, kMaxObjectBytes, "a shared object");
  if (!bytes)
    return failure{bytes.error()};
  const std::vector<uint8_t>& b = *bytes;
  if (b.size() < 16 || std::memcmp(b.data(),
                                   "\x7f"
                                   "ELF",
                                   4) != 0)
    return failure{"is not an ELF file"};
  elf_file out;
  if (b[4] != 1 && b[4] != 2)
    return failure{"is an ELF file of unknown class " + std::to_string(b[4])};
  if (b[5] != 1 && b[5] != 2)
    return failure{"is an ELF file of unknown byte order " + std::to_string(b[5])};
  out.bits = b[4] == 1 ? 32 : 64;
  out.little_endian = b[5] == 1;
  const layout& l = out.bits == 32 ? kElf32 : kElf64;
  const fields f(b, out.little_endian);
  // Covers each header field read from here on, including the table offsets and counts that
  // read_dynamic takes without checking.
  if (!f.has(0, out.bits == 32 ? 52 : 64))
    return failure{"is cut short in its ELF header"};
  out.type = static_cast<uint16_t>(f.u(16, 2));
  out.machine = static_cast<uint16_t>(f.u(18, 2));
  if (out.little_endian) {
    if (const result<void> r = read_dynamic(f, l, out); !r)
      return failure{r.error()};
  }
  return out;
}

}  // namespace otptool
