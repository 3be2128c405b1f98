/*
 * Reduces a run to plain facts and reports where two of them first part, kind by kind. facts_of()
 * turns a session's result into a run_facts; first_differences() compares two of those and adds at
 * most one run_difference per kind, so later differences of that kind stay untold. Record bytes
 * are named through the field tables: locate() turns an offset into a name, first byte and type,
 * on which both record_field_at() and record_field::value() rely.
 */
#include "model/run_difference.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "host/record_view.h"
#include "io/names.h"
#include "io/number_text.h"
#include "io/printf_string.h"
#include "plugin/status_properties.h"

namespace otptool {

namespace {

enum class kind { u8, i16, u16, u32, f32 };

struct field {
  const char* name;
  // In bytes from the base that in() is given, while count is in values: r_over_g at 280 with 16
  // floats ends at 344.
  size_t first;
  size_t count;  // 1: not an array
  kind type;
};

size_t size_of(kind k) {
  switch (k) {
    case kind::u8:
      return 1;
    case kind::i16:
    case kind::u16:
      return 2;
    default:
      return 4;
  }
}

// The record in the target's layout (include/eeprom_ctrl.h), field by field.
constexpr field kRecord[] = {
    {"host_0", 0, 40, kind::u8},         {"otp_buffer", 40, 1, kind::u32},
    {"otp_num_bytes", 44, 1, kind::u32}, {"host_48", 48, 176, kind::u8},
    {"item_224", 224, 1, kind::u32},     {"is_afc", 228, 1, kind::u32},
    {"is_wbc", 232, 1, kind::u32},       {"is_lsc", 236, 1, kind::u32},
    {"item_240", 240, 1, kind::u32},     {"item_244", 244, 1, kind::u32},
    {"host_248", 248, 32, kind::u8},     {"r_over_g", 280, 16, kind::f32},
    {"b_over_g", 344, 16, kind::f32},    {"gr_over_gb", 408, 1, kind::f32},
    {"macro_dac", 412, 1, kind::i16},    {"infinity_dac", 414, 1, kind::i16},
    {"start_dac", 416, 1, kind::i16},    {"host_418", 418, 10, kind::u8},
};

// The slots follow the fields above without a gap: 418 + 10 = 428, and four slots of 3540 bytes
// end at 428 + 14160 = 14588, where kHostAfterLsc begins. These numbers have to change together.
constexpr size_t kLscAt = 428, kLscSlot = 3540, kLscSlots = 4;
constexpr field kLscSlotFields[] = {
    {"mesh_size", 0, 1, kind::i16},    {"host_reserved", 2, 2, kind::u8},
    {"r_gain", 4, 221, kind::f32},     {"gr_gain", 888, 221, kind::f32},
    {"gb_gain", 1772, 221, kind::f32}, {"b_gain", 2656, 221, kind::f32},
};
constexpr size_t kHostAfterLsc = 14588, kPdafAt = 73920;
constexpr field kPdafFields[] = {
    {"VersionNum", 0, 1, kind::u16},
    {"OffsetX", 2, 1, kind::u16},
    {"OffsetY", 4, 1, kind::u16},
    {"RatioX", 6, 1, kind::u16},
    {"RatioY", 8, 1, kind::u16},
    {"MapWidth", 10, 1, kind::u16},
    {"MapHeight", 12, 1, kind::u16},
    {"Left_GainMap", 14, 475, kind::u16},
    {"Right_GainMap", 964, 475, kind::u16},
    {"pdccc_values", 1914, 201, kind::i16},
    {"q_format", 2316, 1, kind::u16},
    {"pdccc_width", 2318, 1, kind::u16},
    {"pdccc_height", 2320, 1, kind::u16},
};

// "name[index]suffix", built by appending (GCC 12 warns wrongly of
// overlapping copies in the equivalent chain of +).
std::string indexed(const char* name, size_t index, const char* suffix) {
  std::string s = name;
  s.append("[").append(std::to_string(index)).append("]").append(suffix);
  return s;
}

struct located {
  std::string name;
  size_t first;
  kind type;
};

// Finds the field that covers offset, in a table whose fields start at base. The result is moved
// back to the first byte of the value: offset 285 lies in r_over_g, index (285 - 280) / 4 = 1, so
// it gives r_over_g[1] at 284. A byte that no field covers gives nothing.
std::optional<located> in(const field* fields, size_t n, size_t base, size_t offset,
                          const std::string& prefix) {
  for (size_t i = 0; i < n; ++i) {
    const field& f = fields[i];
    const size_t first = base + f.first, each = size_of(f.type);
    if (offset < first || offset >= first + f.count * each)
      continue;
    const size_t index = (offset - first) / each;
    std::string name = prefix;
    name.append(f.name);
    if (f.count > 1)
      name.append("[").append(std::to_string(index)).append("]");
    return located{name, first + index * each, f.type};
  }
  return std::nullopt;
}

// Tries the regions in the order they lie in the record and gives every offset a name: past the
// last known field it is a plain byte. Offset 4000 falls in slot (4000 - 428) / 3540 = 1, which
// starts at 3968, and so is lsc_tables[1].r_gain[7].
located locate(size_t offset) {
  if (auto f = in(kRecord, std::size(kRecord), 0, offset, ""))
    return *f;
  if (offset >= kLscAt && offset < kLscAt + kLscSlot * kLscSlots) {
    const size_t slot = (offset - kLscAt) / kLscSlot;
    if (auto f = in(kLscSlotFields, std::size(kLscSlotFields), kLscAt + slot * kLscSlot, offset,
                    indexed("lsc_tables", slot, ".")))
      return *f;
  }
  if (offset >= kHostAfterLsc && offset < kPdafAt)
    return {indexed("host_14588", offset - kHostAfterLsc, ""), offset, kind::u8};
  if (auto f = in(kPdafFields, std::size(kPdafFields), kPdafAt, offset, "pdaf."))
    return *f;
  std::string name = "byte ";
  name.append(std::to_string(offset));
  return {name, offset, kind::u8};
}

std::string verdict_text(const run_facts& f) {
  return f.verdict == "not run" ? "not run (" + f.why + ")" : f.verdict;
}

std::string write_text(const std::pair<std::string, std::string>& w) {
  return w.first + "=" + w.second;
}

}  // namespace

std::string record_field::value(const std::vector<uint8_t>& record) const {
  // A record too short for the whole value has none to tell, which first_record_difference() needs
  // when the two sizes differ.
  if (first + size > record.size())
    return "(none)";
  const uint8_t* p = record.data() + first;
  uint32_t u = 0;
  // Builds the number from the lowest byte up, so the little-endian layout reads the same on any
  // host: bytes 0x34, 0x12 give 0x1234.
  for (size_t i = 0; i < size; ++i)
    u |= static_cast<uint32_t>(p[i]) << (8 * i);
  const located l = locate(first);
  switch (l.type) {
    case kind::u8:
    case kind::u16:
    case kind::u32:
      return std::to_string(u);
    case kind::i16:
      // The cast brings back the sign: 0xffff is -1, not 65535.
      return std::to_string(static_cast<int16_t>(u));
    case kind::f32: {
      float f;
      std::memcpy(&f, &u, sizeof f);
      return number_text(f);
    }
  }
  return std::to_string(u);
}

record_field record_field_at(size_t offset) {
  const located l = locate(offset);
  return {l.name, l.first, size_of(l.type)};
}

// Takes the result by value because it moves the logs, record and output out of it. A failed run
// keeps its reason and the image as given; the other facts stay at their defaults.
run_facts facts_of(result<session_result> run, std::span<const uint8_t> image) {
  run_facts f;
  f.image.assign(image.begin(), image.end());
  if (!run) {
    f.verdict = "not run";
    f.why = run.error();
    return f;
  }
  const auto status = run->properties.find(otp_status_key);
  // No status property means that nothing was published, hence rejected; a status other than ok
  // counts as fail.
  f.verdict = status == run->properties.end() ? "rejected" : status->second == "ok" ? "ok" : "fail";
  // Only a fail carries a mask. The property is read as decimal text, so "12" becomes 12 and is
  // later shown as 0x0c.
  if (const auto value = run->properties.find(otp_status_value_key);
      f.verdict == "fail" && value != run->properties.end())
    f.mask = static_cast<uint32_t>(std::strtoul(value->second.c_str(), nullptr, 10));
  f.items = run->items;
  f.property_writes = run->property_writes;
  // Recorded calls are preferred, since first_log_difference() can compare them without
  // formatting; a run that has none gives its finished lines as text.
  if (!run->log_calls.empty()) {
    f.log = std::move(run->log_calls);
  } else {
    for (const std::string& l : run->log)
      f.log.add_text(l);
  }
  f.log_origins = std::move(run->log_origins);
  f.image_address = run->image_address;
  f.record = run->target_record.empty() ? record_view(*run->record) : std::move(run->target_record);
  if (run->image_after)
    f.image = std::move(*run->image_after);
  f.descriptor = std::move(run->descriptor);
  f.output = std::move(run->output);
  return f;
}

namespace {

// Line i's text, the run's image address as "(the image's address)": as %p
// prints it, it is the process's, not the build's.
std::string line_text(const run_facts& f, size_t i) {
  std::string l = f.log.text(i);
  if (f.image_address != 0) {
    const std::string address =
        printf_string("0x%llx", static_cast<unsigned long long>(f.image_address));
    // The replacement doesn't contain the address, so going on from at + 1 can't match it again,
    // and a second mention in the line is replaced too.
    for (size_t at = l.find(address); at != std::string::npos; at = l.find(address, at + 1))
      l.replace(at, address.size(), "(the image's address)");
  }
  return l;
}

// A line differs in its text, or in the priority or tag it was logged at
// (the host shows them; the line then shows them too, as logcat does). Two
// lines of the same call, in runs that gave the plug-in the image at the
// same address, are the same line: only the others are formatted.
void first_log_difference(const run_facts& a, const run_facts& b,
                          std::vector<run_difference>& out) {
  auto origin = [](const run_facts& f, size_t i) {
    return i < f.log_origins.size() ? f.log_origins[i] : log_origin{};
  };
  const bool same_address = a.image_address == b.image_address;
  for (size_t i = 0; i < std::max(a.log.size(), b.log.size()); ++i) {
    const bool in_a = i < a.log.size(), in_b = i < b.log.size();
    const bool same_origin = origin(a, i) == origin(b, i);
    // Calls that differ may still format to the same text, so a failed same_call() isn't yet a
    // difference: the lines' texts decide.
    if (in_a && in_b && same_origin &&
        ((same_address && a.log.same_call(i, b.log, i)) || line_text(a, i) == line_text(b, i)))
      continue;
    auto line = [&](const run_facts& f) {
      const std::string l = line_text(f, i);
      std::string text = !l.empty() && l.back() == '\n' ? l.substr(0, l.size() - 1) : l;
      if (same_origin)
        return text;
      const log_origin o = origin(f, i);
      return printf_string("%c/%s ", priority_letter(o.priority), o.tag.c_str()) + text;
    };
    out.push_back({"log", "line " + std::to_string(i + 1), in_a ? line(a) : "(none)",
                   in_b ? line(b) : "(none)", i + 1});
    return;
  }
}

// The first line of the builds' own output that differs (a line is what
// ends in a line break, or the end).
void first_output_difference(const run_facts& a, const run_facts& b,
                             std::vector<run_difference>& out) {
  if (a.output == b.output)
    return;
  size_t at_a = 0, at_b = 0;
  // Cuts the next line out of s and moves at past its line break. Text that ends in a break has no
  // empty last line: "a\n" gives "a", then nothing.
  auto next = [](const std::string& s, size_t& at) -> std::optional<std::string> {
    if (at >= s.size())
      return std::nullopt;
    size_t end = s.find('\n', at);
    if (end == std::string::npos)
      end = s.size();
    std::string line = s.substr(at, end - at);
    at = end + 1;
    return line;
  };
  for (size_t line = 1;; ++line) {
    const std::optional<std::string> la = next(a.output, at_a), lb = next(b.output, at_b);
    // Testing la too ends the loop when both outputs have run out: two empty optionals are equal,
    // and the search would otherwise never stop.
    if (la == lb && la)
      continue;
    out.push_back({"output", "line " + std::to_string(line), la ? quoted_name(*la) : "(none)",
                   lb ? quoted_name(*lb) : "(none)", line});
    return;
  }
}

// The record's first byte that differs, told by the field it belongs to;
// two records alike (nearly always) are told so by one comparison.
void first_record_difference(const run_facts& a, const run_facts& b,
                             std::vector<run_difference>& out) {
  if (a.record.size() == b.record.size() &&
      std::memcmp(a.record.data(), b.record.data(), a.record.size()) == 0)
    return;
  const size_t n = std::max(a.record.size(), b.record.size());
  for (size_t i = 0; i < n; ++i) {
    // Bytes past the end of the shorter record count as 0, so the extra ones differ only where
    // they aren't 0.
    const uint8_t x = i < a.record.size() ? a.record[i] : 0,
                  y = i < b.record.size() ? b.record[i] : 0;
    if (x == y)
      continue;
    // The whole value is told, not the byte: a difference at 413 is reported as macro_dac at
    // offset 412, with both numbers in full.
    const record_field f = record_field_at(i);
    out.push_back({"record", f.name + " (offset " + std::to_string(f.first) + ")",
                   f.value(a.record), f.value(b.record), f.first});
    return;
  }
}

// The descriptor the host reads: what each function slot points to, then
// each setting word by its offset in the target's layout.
void first_descriptor_difference(const run_facts& a, const run_facts& b,
                                 std::vector<run_difference>& out) {
  // A descriptor that only one run kept is no difference; both are needed.
  if (!a.descriptor || !b.descriptor)
    return;
  const auto &x = *a.descriptor, &y = *b.descriptor;
  for (size_t i = 0; i < x.slots.size(); ++i) {
    if (x.slots[i] == y.slots[i])
      continue;
    out.push_back(
        {"descriptor",
         std::string("slot ") + kDescriptorSlots[i] + " (offset " + std::to_string(4 * i) + ")",
         x.slots[i], y.slots[i], 4 * i});
    return;
  }
  for (size_t i = 0; i < std::min(x.words.size(), y.words.size()); ++i) {
    if (x.words[i] == y.words[i])
      continue;
    // The words start at byte 20 and take four bytes each: word 3 is at 20 + 4 * 3 = 32.
    const size_t offset = 20 + 4 * i;
    out.push_back({"descriptor", "word at offset " + std::to_string(offset),
                   std::to_string(x.words[i]), std::to_string(y.words[i]), offset});
    return;
  }
}

}  // namespace

// The later kinds are compared even when the verdicts differ, so a run that didn't take place is
// still set against the other's log and record, where its side reads (none).
std::vector<run_difference> first_differences(const run_facts& a, const run_facts& b) {
  std::vector<run_difference> out;
  if (verdict_text(a) != verdict_text(b))
    out.push_back({"verdict", "", verdict_text(a), verdict_text(b), 0});
  if (a.mask != b.mask) {
    auto text = [](const std::optional<uint32_t>& m) {
      return m ? printf_string("0x%02x", *m) : std::string("(none)");
    };
    out.push_back({"mask", "", text(a.mask), text(b.mask), 0});
  }
  const std::pair<const char*, uint32_t item_words::*> items[] = {
      {"is_wbc", &item_words::is_wbc},
      {"is_afc", &item_words::is_afc},
      {"is_lsc", &item_words::is_lsc},
      {"is_dpc, is_insensor, is_ois", &item_words::others}};
  for (const auto& [name, word] : items) {
    if (a.items.*word != b.items.*word) {
      out.push_back(
          {"items", name, std::to_string(a.items.*word), std::to_string(b.items.*word), 0});
      break;
    }
  }
  for (size_t i = 0; i < std::max(a.property_writes.size(), b.property_writes.size()); ++i) {
    const bool in_a = i < a.property_writes.size(), in_b = i < b.property_writes.size();
    // Writes are compared by position, so the same properties written in another order differ, and
    // a write that only one run made is a difference too.
    if (in_a && in_b && a.property_writes[i] == b.property_writes[i])
      continue;
    out.push_back({"properties", "write " + std::to_string(i + 1),
                   in_a ? write_text(a.property_writes[i]) : "(none)",
                   in_b ? write_text(b.property_writes[i]) : "(none)", i + 1});
    break;
  }
  first_log_difference(a, b, out);
  first_record_difference(a, b, out);
  first_descriptor_difference(a, b, out);
  // What each build left in the image it was given (the host hands it on).
  for (size_t i = 0; i < std::min(a.image.size(), b.image.size()); ++i) {
    // Only the bytes that both images have are compared; a difference in length alone isn't told.
    if (a.image[i] == b.image[i])
      continue;
    out.push_back({"image", "byte " + std::to_string(i), printf_string("0x%02x", a.image[i]),
                   printf_string("0x%02x", b.image[i]), i});
    break;
  }
  first_output_difference(a, b, out);
  return out;
}

}  // namespace otptool
