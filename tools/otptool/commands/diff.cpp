// `otptool diff A B`: two images compared section by section: each side's
// state, every named field that differs (codes, and white-balance ratios
// decoded), for each map the cells that differ and the largest difference,
// the other bytes that differ as offset ranges, and the lengths. Either side
// may be short, empty or no image of this module: it is compared as far as
// both go.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "commands/commands.h"
#include "io/checked_output.h"
#include "io/input_file.h"
#include "io/names.h"
#include "io/number_text.h"
#include "io/printf_string.h"
#include "lot/inputs.h"
#include "model/diagnosis.h"
#include "model/image_difference.h"
#include "otp/wbdata.h"
#include "output/json.h"
#include "output/json_writer.h"

namespace otptool {

namespace {

using json = nlohmann::ordered_json;

struct diff_options {
  std::string a, b;  // paths; "-" is standard input
  bool as_json = false;
};

// Byte ranges listed at most; two images that differ everywhere have many.
constexpr size_t kMaxRanges = 32;

// `name` is only for display, the path or the standard-input name; `bytes` stays empty until
// run_diff reads the input into it.
struct side {
  std::string name;
  std::vector<uint8_t> bytes;
};

using diff_report = image_difference;

// A ratio as every JSON output writes a single-precision value.
json json_single(float v) {
  // A float put straight into the tree widens to double, so 0.1f would dump as
  // 0.10000000149011612. Taking the value from the writer's own text avoids that.
  std::string text;
  json_writer(text).single(v);
  return json::parse(text);
}

// The reason follows in brackets only when there is one, so a section without a reason shows its
// bare state.
std::string state_text(const section_finding& f) {
  return f.reason.text.empty() ? to_string(f.state)
                               : std::string(to_string(f.state)) + " (" + f.reason.text + ")";
}

// The raw code comes first. A white-balance field adds its decoded ratio in brackets, and the cast
// hands the decoder the 16-bit code it takes from the wider stored value.
std::string field_value(const named_field& f, int64_t v) {
  std::string text = std::to_string(v);
  if (f.awb_ratio)
    text += " (" + number_text(awb_decode_ratio(static_cast<uint16_t>(v))) + ")";
  return text;
}

// Both ends are inclusive: first 16 and last 19 gives "16..19", four bytes, while a range of one
// byte prints as the single offset "16".
std::string range_text(const byte_range& r) {
  return r.first == r.last ? std::to_string(r.first) : printf_string("%u..%u", r.first, r.last);
}

// Names the shorter side, and subtracts the smaller size from the larger because size_t would wrap
// below zero. Sizes 4096 and 4000 give "4096 | 4000: b is 96 bytes shorter"; equal sizes give just
// the two numbers.
std::string length_text(size_t a, size_t b) {
  if (a == b)
    return printf_string("%zu | %zu", a, b);
  return printf_string("%zu | %zu: %s is %zu bytes shorter", a, b, a < b ? "a" : "b",
                       a < b ? b - a : a - b);
}

std::string text_of(const side& a, const side& b, const diff_report& d) {
  std::string out = "a: " + quoted_name(a.name) + ", " + bytes_text(a.bytes.size()) + "\n";
  out += "b: " + quoted_name(b.name) + ", " + bytes_text(b.bytes.size()) + "\n";
  // Each section gets its line even when nothing in it differs, since the states of both sides are
  // worth seeing. The differences come in flat lists for the whole image, so each pass picks out
  // those whose section index is `s`, keeping their order.
  for (size_t s = 0; s < kSectionCount; ++s) {
    out += printf_string("%-13s ", section_name(s)) + state_text(d.a_state[s]) + " | " +
           state_text(d.b_state[s]) + "\n";
    for (const field_difference& f : d.fields) {
      if (f.field->section == s) {
        out += printf_string("  %-18s ", f.field->name) + field_value(*f.field, f.a) + " | " +
               field_value(*f.field, f.b) + "\n";
      }
    }
    for (const map_difference& m : d.maps) {
      if (m.map->section == s) {
        // The row and column locate the largest difference, and the pair in brackets holds the
        // values of a and b at that cell. The casts match %lld whatever integer type the fields
        // have.
        out += printf_string(
            "  %-18s %zu of %zu cells differ; largest difference %lld at row %d, column "
            "%d (%lld | %lld)\n",
            m.map->name, m.cells, m.compared, static_cast<long long>(m.largest), m.row, m.column,
            static_cast<long long>(m.a), static_cast<long long>(m.b));
      }
    }
  }
  // The label with the space before the first range fills 14 columns, as do the padded section
  // names and the "length" label, so the values line up.
  if (!d.other.empty()) {
    out += "other bytes  ";
    for (size_t i = 0; i < d.other.size() && i < kMaxRanges; ++i)
      out += (i ? ", " : " ") + range_text(d.other[i]);
    // Says how many ranges were left out: 40 ranges list 32 and end with " and 8 more".
    if (d.other.size() > kMaxRanges)
      out += printf_string(" and %zu more", d.other.size() - kMaxRanges);
    out += "\n";
  }
  out += "length        " + length_text(a.bytes.size(), b.bytes.size()) + "\n";
  // The last line repeats the verdict that also sets the exit status. Its range count is the full
  // one, not the number listed above, and ", length" appears only when the sizes differ.
  out += d.identical ? "identical\n"
                     : printf_string("differ: %zu fields, %zu maps, %zu other byte ranges%s\n",
                                     d.fields.size(), d.maps.size(), d.other.size(),
                                     a.bytes.size() != b.bytes.size() ? ", length" : "");
  return out;
}

// Holds the same facts as text_of, with sections, fields and maps nested. A section without
// differences keeps its entry with empty arrays, so a reader can count on each key being there.
json json_of(const side& a, const side& b, const diff_report& d) {
  auto side_json = [](const side& s) {
    return json{{"file", utf8_text(s.name)}, {"bytes", s.bytes.size()}};
  };
  json sections = json::array();
  for (size_t s = 0; s < kSectionCount; ++s) {
    json fields = json::array();
    for (const field_difference& f : d.fields) {
      if (f.field->section != s)
        continue;
      json j = {{"field", f.field->name}, {"a", f.a}, {"b", f.b}};
      if (f.field->awb_ratio) {
        j["a_ratio"] = json_single(awb_decode_ratio(static_cast<uint16_t>(f.a)));
        j["b_ratio"] = json_single(awb_decode_ratio(static_cast<uint16_t>(f.b)));
      }
      fields.push_back(j);
    }
    json maps = json::array();
    for (const map_difference& m : d.maps) {
      if (m.map->section != s)
        continue;
      maps.push_back({{"map", m.map->name},
                      {"cells", m.cells},
                      {"compared", m.compared},
                      {"largest_difference", m.largest},
                      {"row", m.row},
                      {"column", m.column},
                      {"a", m.a},
                      {"b", m.b}});
    }
    // reason_data_json returns JSON as text; parsing it nests the data as real values instead of
    // one escaped string.
    sections.push_back({{"section", section_name(s)},
                        {"a", to_string(d.a_state[s].state)},
                        {"b", to_string(d.b_state[s].state)},
                        {"a_reason", d.a_state[s].reason.text},
                        {"b_reason", d.b_state[s].reason.text},
                        {"a_reason_data", json::parse(reason_data_json(d.a_state[s].reason))},
                        {"b_reason_data", json::parse(reason_data_json(d.b_state[s].reason))},
                        {"fields", fields},
                        {"maps", maps}});
  }
  // The array stops at kMaxRanges pairs of inclusive offsets, while "other_byte_ranges" below
  // carries the full count. A reader sees that the list was cut when the count exceeds the array's
  // length.
  json other = json::array();
  for (size_t i = 0; i < d.other.size() && i < kMaxRanges; ++i)
    other.push_back({d.other[i].first, d.other[i].last});
  return {{"a", side_json(a)},    {"b", side_json(b)},    {"identical", d.identical},
          {"sections", sections}, {"other_bytes", other}, {"other_byte_ranges", d.other.size()}};
}

// 0 when the images are identical, 1 when they differ.
int run_diff(const diff_options& o) {
  // Checked before anything is read, because the first read would use up the stream and leave
  // nothing for the second side.
  if (o.a == "-" && o.b == "-")
    throw tool_error{"- (standard input) is given twice; it can be read once"};
  side a{o.a == "-" ? kStandardInputName : o.a, {}}, b{o.b == "-" ? kStandardInputName : o.b, {}};
  // The pairs hold pointers so that the loop fills `a` and `b` themselves, a first. A failed read
  // raises an error that begins with the side's display name.
  for (auto [path, s] : {std::pair{&o.a, &a}, std::pair{&o.b, &b}})
    s->bytes = value_or_raise(read_input(*path, kMaxImageBytes, "an OTP image"),
                              quoted_name(s->name) + ": ");
  const diff_report d = compare_images(a.bytes, b.bytes);
  checked_output out = checked_output::standard_output();
  out.write(o.as_json ? json_of(a, b, d).dump(2, ' ', false, json::error_handler_t::replace) + "\n"
                      : text_of(a, b, d));
  // Finishing the output comes before the exit status is chosen, so a failed write raises an error
  // instead of passing for a comparison result.
  raise_if_failed(out.finish());
  return d.identical ? 0 : 1;
}

}  // namespace

command_run attach_diff(CLI::App& cmd) {
  // Parsing fills the options after this function has returned, so the returned closure shares
  // ownership of them and keeps them alive until the command runs.
  auto o = std::make_shared<diff_options>();
  cmd.add_option("A", o->a, "First image (- stdin)")->type_name("FILE")->required();
  cmd.add_option("B", o->b, "Second image (- stdin)")->type_name("FILE")->required();
  cmd.add_flag("--json", o->as_json, "One JSON document");
  return [o] { return run_diff(*o); };
}

}  // namespace otptool
