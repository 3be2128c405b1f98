#include "host/marker_scan.h"

#include "host/printf_directive.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace otptool {

namespace {

constexpr char kPlaceholder = '\x01';

using arg_value = printf_arg;

}  // namespace

// What one format's line gives for the strings it was decided for.
struct marker_scan::verdict {
  std::vector<arg_value> values;   // of the written slots, in order
  std::vector<std::string> texts;  // the strings' contents, in order
  std::vector<bool> fixed;         // each string's address is read-only memory
  bool full = false;               // formatted in full
  uint64_t seen = 0;               // else: the markers it holds
};

struct marker_scan::compiled {
  std::string fmt;  // a copy: a pointer seen again may name other text
  bool understood = true;
  std::string literal_before;
  std::vector<conversion> conversions;
  // The conversions up to the last one written into the text, whose
  // arguments are read; and the argument slots those written ones take.
  size_t reads = 0;
  std::vector<size_t> written;

  // Verdicts for the strings last seen with it: one format may serve
  // several call sites ("Enter" in every function, its name a %s).
  static constexpr size_t kVerdicts = 16;
  std::vector<verdict> verdicts;
  size_t next = 0;  // the one replaced when all are taken
};

namespace {

void compile(marker_scan::compiled& c) {
  // Our placeholder in the text itself is not understood.
  c.understood = c.fmt.find(kPlaceholder) == std::string::npos &&
                 split_format(c.fmt, c.literal_before, c.conversions);
  if (!c.understood)
    return;
  size_t slots = 0;
  for (size_t i = 0; i < c.conversions.size(); ++i) {
    const conversion& v = c.conversions[i];
    if (v.written()) {
      c.reads = i + 1;
      for (int k = 0; k <= v.stars; ++k)
        c.written.push_back(slots + static_cast<size_t>(k));
    }
    slots += static_cast<size_t>(v.stars) + 1;
  }
}

// Could a float's text at `t[at]` (drawn from `alphabet`) complete `m`?
// Another placeholder met on the way counts as a match: the answer errs on
// the side of formatting.
bool could_complete(std::string_view t, size_t at, const char* alphabet, std::string_view m) {
  for (size_t i = 0; i < m.size(); ++i) {
    // m[0, i) must end the text before the placeholder.
    bool before = true;
    for (size_t k = 0; k < i; ++k) {
      if (k + 1 > at) {  // the line begins: no room for m's start
        before = false;
        break;
      }
      const char c = t[at - 1 - k];
      if (c == kPlaceholder)
        break;
      if (c != m[i - 1 - k]) {
        before = false;
        break;
      }
    }
    if (!before)
      continue;
    // m[i, j) from the float, m[j, end) beginning the text after it.
    for (size_t j = i + 1; j <= m.size() && std::strchr(alphabet, m[j - 1]) != nullptr; ++j) {
      bool after = true;
      for (size_t k = j; k < m.size(); ++k) {
        const size_t pos = at + 1 + (k - j);
        if (pos >= t.size()) {
          after = false;
          break;
        }
        if (t[pos] == kPlaceholder)
          break;
        if (t[pos] != m[k]) {
          after = false;
          break;
        }
      }
      if (after)
        return true;
    }
  }
  return false;
}

// Whether `args` write what `v` was decided for: only what goes into the
// text as it is (strings, characters, and the width and precision of
// those) counts; numbers are placeholders.
bool same_strings(const marker_scan::compiled& c, const marker_scan::verdict& v,
                  const std::vector<arg_value>& args) {
  size_t s = 0;
  for (size_t k = 0; k < c.written.size(); ++k) {
    const arg_value& a = args[c.written[k]];
    const arg_value& m = v.values[k];
    if (a.bits != m.bits || (a.text == nullptr) != (m.text == nullptr))
      return false;
    // The same address may hold other text now (a buffer written again),
    // unless no one can write there.
    if (a.text != nullptr && !(a.text == m.text && v.fixed[s]) &&
        std::strcmp(a.text, v.texts[s].c_str()) != 0)
      return false;
    s += a.text != nullptr ? 1 : 0;
  }
  return true;
}

}  // namespace

marker_scan::marker_scan(std::vector<std::string> markers) : markers_(std::move(markers)) {
  if (markers_.size() > kMaxMarkers)
    markers_.resize(kMaxMarkers);
  for (size_t i = 0; i < markers_.size(); ++i) {
    if (markers_[i].empty())
      always_ |= uint64_t{1} << i;  // in every line
    else
      starting_[static_cast<unsigned char>(markers_[i][0])] |= uint64_t{1} << i;
  }
}

marker_scan::~marker_scan() = default;

void marker_scan::text(std::string_view line) {
  seen_ |= always_;
  // One pass over the line: at each character, only the markers that begin
  // with it are compared.
  for (size_t at = 0; at < line.size(); ++at) {
    for (uint64_t m = starting_[static_cast<unsigned char>(line[at])] & ~seen_; m != 0;
         m &= m - 1) {
      const size_t i = static_cast<size_t>(std::countr_zero(m));
      if (line.compare(at, markers_[i].size(), markers_[i]) == 0)
        seen_ |= uint64_t{1} << i;
    }
  }
}

void marker_scan::format_in_full(const char* fmt, va_list ap) {
  char buf[kLineMax + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(buf, sizeof buf, fmt, ap);
#pragma GCC diagnostic pop
  ++formatted_;
  text(buf);
}

void marker_scan::call(const char* fmt, va_list ap) {
  if (fmt == nullptr)
    return;
  // The plug-in's formats stay where they are while it is loaded; forget()
  // drops them when it is unloaded.
  // Formats in read-only memory are known by address: a small cache of
  // them comes first.
  const auto p = reinterpret_cast<uintptr_t>(fmt);
  std::pair<const char*, compiled*>& cached = fixed_[(p >> 3) % kFixedSlots];
  compiled* found_format = cached.first == fmt ? cached.second : nullptr;
  if (found_format == nullptr) {
    std::unique_ptr<compiled>& slot = formats_[fmt];
    const bool fixed = fixed_text(fmt);
    if (slot == nullptr || (!fixed && slot->fmt != fmt)) {
      slot = std::make_unique<compiled>();
      slot->fmt = fmt;
      compile(*slot);
    }
    found_format = slot.get();
    if (fixed)
      cached = {fmt, found_format};
  }
  compiled& c = *found_format;
  if (!c.understood) {
    format_in_full(fmt, ap);
    return;
  }
  va_list again;
  va_copy(again, ap);
  std::vector<arg_value>& args = args_;
  read_printf_args(c.conversions, c.reads, ap, args);

  const verdict* found = nullptr;
  for (const verdict& v : c.verdicts) {
    if (same_strings(c, v, args)) {
      found = &v;
      break;
    }
  }
  if (found == nullptr)
    found = &decide(c, args);
  if (found->full)
    format_in_full(fmt, again);
  else
    seen_ |= found->seen;
  va_end(again);
}

const marker_scan::verdict& marker_scan::decide(compiled& c, const std::vector<arg_value>& args) {
  // The line's text, each number a placeholder.
  struct placeholder {
    size_t at;
    const char* alphabet;
    size_t longest;
  };
  std::string t = c.literal_before;
  std::vector<placeholder> holes;
  size_t at = 0;
  for (const conversion& v : c.conversions) {
    if (v.written()) {
      append_conversion(v, &args[at], t);
      // A %c of 0 ends the line for whoever reads it as a C string, as the
      // logger does.
      if (const size_t nul = t.find('\0'); nul != std::string::npos) {
        t.resize(nul);
        break;
      }
    } else {
      holes.push_back({t.size(), v.alphabet(), v.longest()});
      t.push_back(kPlaceholder);
    }
    at += static_cast<size_t>(v.stars) + 1;
    t += v.literal_after;
  }
  bool full = false;
  uint64_t seen = 0;
  for (size_t i = 0; i < markers_.size() && !full; ++i) {
    const std::string& m = markers_[i];
    const size_t pos = t.find(m);
    if (pos != std::string::npos) {
      // Where the full line has it: each placeholder before it one
      // character or up to its longest text.
      const size_t end = pos + m.size();
      size_t latest = end;
      for (const placeholder& h : holes) {
        if (h.at > pos)
          break;
        latest =
            h.longest == kUnbounded || latest == kUnbounded ? kUnbounded : latest + h.longest - 1;
      }
      if (latest <= kLineMax) {
        seen |= uint64_t{1} << i;
        continue;
      }
      if (end > kLineMax)
        continue;  // cut off however the numbers come out, and so is any later one
      full = true;
      break;
    }
    for (const placeholder& h : holes) {
      if (could_complete(t, h.at, h.alphabet, m)) {
        full = true;
        break;
      }
    }
  }
  verdict v{{}, {}, {}, full, seen};
  for (size_t slot : c.written) {
    v.values.push_back(args[slot]);
    if (args[slot].text != nullptr) {
      v.texts.emplace_back(args[slot].text);
      v.fixed.push_back(fixed_text(args[slot].text));
    }
  }
  if (c.verdicts.size() < compiled::kVerdicts) {
    c.verdicts.push_back(std::move(v));
    return c.verdicts.back();
  }
  verdict& slot = c.verdicts[c.next];
  c.next = (c.next + 1) % compiled::kVerdicts;
  slot = std::move(v);
  return slot;
}

void marker_scan::forget() {
  formats_.clear();
  fixed_.fill({nullptr, nullptr});
  read_only_.clear();
}

void marker_scan::trust(std::vector<std::pair<uintptr_t, uintptr_t>> read_only) {
  forget();  // what was learnt relied on the memory trusted before
  read_only_ = std::move(read_only);
}

bool marker_scan::fixed_text(const char* text) const {
  const auto p = reinterpret_cast<uintptr_t>(text);
  for (const auto& [first, end] : read_only_) {
    if (p >= first && p < end)
      return true;
  }
  return false;
}

}  // namespace otptool
