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
#include "otp/otp_image.h"
#include "otp/otp_map.h"
#include "otp/wbdata.h"
#include "output/json.h"

namespace otptool {

namespace {

using json = nlohmann::ordered_json;

struct diff_options {
  std::string a, b;  // paths; "-" is standard input
  bool as_json = false;
};

constexpr int kMeshRows = otp_map::mesh_rows, kMeshColumns = otp_map::mesh_columns;

enum class kind { u8, u16, s16 };

// A named value of the byte map.
struct named_field {
  size_t section;  // section_index
  const char* name;
  uint32_t offset;
  kind type;
  bool awb_ratio = false;  // also shown decoded
};

// A named run of values, laid out row by row.
struct named_map {
  size_t section;
  const char* name;
  uint32_t offset;
  kind type;
  int rows, columns;
};

// Sections as every output lists them, in the driver's order.
constexpr size_t kModule = kModuleInfo, kWb = kAwb, kFocus = kAf, kShading = kLsc, kPd = kPdaf;

// Byte ranges listed at most; two images that differ everywhere have many.
constexpr size_t kMaxRanges = 32;

const std::vector<named_field> kFields = {
    {kModule, "module_id", otp_map::module_id, kind::u8},
    {kModule, "year", otp_map::year, kind::u8},
    {kModule, "month", otp_map::month, kind::u8},
    {kModule, "day", otp_map::day, kind::u8},
    {kWb, "r_over_g", otp_map::awb_r_over_g, kind::u16, true},
    {kWb, "b_over_g", otp_map::awb_b_over_g, kind::u16, true},
    {kWb, "gr_over_gb", otp_map::awb_gr_over_gb, kind::u16, true},
    {kWb, "golden_r_over_g", otp_map::awb_golden_r_over_g, kind::u16, true},
    {kWb, "golden_b_over_g", otp_map::awb_golden_b_over_g, kind::u16, true},
    {kWb, "golden_gr_over_gb", otp_map::awb_golden_gr_over_gb, kind::u16, true},
    {kFocus, "infinity", otp_map::af_infinity, kind::s16},
    {kFocus, "macro", otp_map::af_macro, kind::s16},
    {kFocus, "start", otp_map::af_start, kind::s16},
    {kPd, "version", otp_map::pdaf_version, kind::u16},
    {kPd, "map_width", otp_map::pdaf_map_width, kind::u16},
    {kPd, "map_height", otp_map::pdaf_map_height, kind::u16},
    {kPd, "q_format", otp_map::pdaf_q_format, kind::u16},
    {kPd, "pdccc_width", otp_map::pdaf_pdccc_width, kind::u16},
    {kPd, "pdccc_height", otp_map::pdaf_pdccc_height, kind::u16},
};

const std::vector<named_map> kMaps = {
    {kShading, "r", otp_map::lsc_planes[0], kind::u16, kMeshRows, kMeshColumns},
    {kShading, "gr", otp_map::lsc_planes[1], kind::u16, kMeshRows, kMeshColumns},
    {kShading, "gb", otp_map::lsc_planes[2], kind::u16, kMeshRows, kMeshColumns},
    {kShading, "b", otp_map::lsc_planes[3], kind::u16, kMeshRows, kMeshColumns},
    {kPd, "left", otp_map::pdaf_left_map, kind::u16, kMeshRows, kMeshColumns},
    {kPd, "right", otp_map::pdaf_right_map, kind::u16, kMeshRows, kMeshColumns},
    {kPd, "pdccc", otp_map::pdaf_pdccc, kind::s16, otp_map::pdaf_pdccc_rows,
     otp_map::pdaf_pdccc_columns},
};

uint32_t width(kind k) {
  return k == kind::u8 ? 1 : 2;
}

struct side {
  std::string name;
  std::vector<uint8_t> bytes;
  otp_image image() const { return otp_image(bytes.data(), static_cast<uint32_t>(bytes.size())); }
  bool holds(uint32_t offset, kind k) const { return offset + width(k) <= bytes.size(); }
  int64_t value(uint32_t offset, kind k) const {
    const otp_image i = image();
    switch (k) {
      case kind::u8:
        return i.u8(offset);
      case kind::u16:
        return i.be16(offset);
      case kind::s16:
        return static_cast<int16_t>(i.be16(offset));
    }
    return 0;
  }
};

struct field_difference {
  const named_field* field;
  int64_t a, b;
};

struct map_difference {
  const named_map* map;
  size_t cells = 0;  // that differ, of those both sides hold
  size_t compared = 0;
  int64_t largest = 0;  // |a - b| at its first place
  int row = 0, column = 0;
  int64_t a = 0, b = 0;
};

struct byte_range {
  uint32_t first, last;
};

struct diff_report {
  std::array<section_finding, kSectionCount> a_state, b_state;
  std::vector<field_difference> fields;
  std::vector<map_difference> maps;
  std::vector<byte_range> other;
  bool identical;
};

diff_report compare(const side& a, const side& b) {
  diff_report d;
  for (size_t s = 0; s < kSectionCount; ++s) {
    d.a_state[s] = judge_image_section(a.bytes, section_of(static_cast<section_index>(s)));
    d.b_state[s] = judge_image_section(b.bytes, section_of(static_cast<section_index>(s)));
  }
  // A byte is told of by the field or cell it belongs to when both images
  // hold that field whole; every other byte that differs is told of as an
  // "other byte", so a difference never goes unsaid.
  const size_t common = std::min(a.bytes.size(), b.bytes.size());
  std::vector<bool> named(common, false);
  auto mark = [&](uint32_t offset, uint32_t n) {
    for (uint32_t i = offset; i < offset + n && i < common; ++i)
      named[i] = true;
  };
  for (const named_field& f : kFields) {
    if (!a.holds(f.offset, f.type) || !b.holds(f.offset, f.type))
      continue;
    mark(f.offset, width(f.type));
    const int64_t va = a.value(f.offset, f.type), vb = b.value(f.offset, f.type);
    if (va != vb)
      d.fields.push_back({&f, va, vb});
  }
  for (const named_map& m : kMaps) {
    const uint32_t cells = static_cast<uint32_t>(m.rows * m.columns);
    map_difference md;
    md.map = &m;
    for (uint32_t k = 0; k < cells; ++k) {
      const uint32_t at = m.offset + k * width(m.type);
      if (!a.holds(at, m.type) || !b.holds(at, m.type))
        break;
      mark(at, width(m.type));
      ++md.compared;
      const int64_t va = a.value(at, m.type), vb = b.value(at, m.type);
      if (va == vb)
        continue;
      ++md.cells;
      if (std::llabs(va - vb) > md.largest) {
        md.largest = std::llabs(va - vb);
        md.row = static_cast<int>(k) / m.columns;
        md.column = static_cast<int>(k) % m.columns;
        md.a = va;
        md.b = vb;
      }
    }
    if (md.cells > 0)
      d.maps.push_back(md);
  }
  for (uint32_t i = 0; i < common; ++i) {
    if (named[i] || a.bytes[i] == b.bytes[i])
      continue;
    if (!d.other.empty() && d.other.back().last + 1 == i)
      d.other.back().last = i;
    else
      d.other.push_back({i, i});
  }
  d.identical = a.bytes == b.bytes;
  return d;
}

std::string state_text(const section_finding& f) {
  return f.reason.text.empty() ? to_string(f.state)
                               : std::string(to_string(f.state)) + " (" + f.reason.text + ")";
}

std::string field_value(const named_field& f, int64_t v) {
  std::string text = std::to_string(v);
  if (f.awb_ratio)
    text += " (" + number_text(awb_decode_ratio(static_cast<uint16_t>(v))) + ")";
  return text;
}

std::string range_text(const byte_range& r) {
  return r.first == r.last ? std::to_string(r.first) : printf_string("%u..%u", r.first, r.last);
}

std::string length_text(size_t a, size_t b) {
  if (a == b)
    return printf_string("%zu | %zu", a, b);
  return printf_string("%zu | %zu: %s is %zu bytes shorter", a, b, a < b ? "a" : "b",
                       a < b ? b - a : a - b);
}

std::string text_of(const side& a, const side& b, const diff_report& d) {
  std::string out = "a: " + quoted_name(a.name) + ", " + bytes_text(a.bytes.size()) + "\n";
  out += "b: " + quoted_name(b.name) + ", " + bytes_text(b.bytes.size()) + "\n";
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
        out += printf_string(
            "  %-18s %zu of %zu cells differ; largest difference %lld at row %d, column "
            "%d (%lld | %lld)\n",
            m.map->name, m.cells, m.compared, static_cast<long long>(m.largest), m.row, m.column,
            static_cast<long long>(m.a), static_cast<long long>(m.b));
      }
    }
  }
  if (!d.other.empty()) {
    out += "other bytes  ";
    for (size_t i = 0; i < d.other.size() && i < kMaxRanges; ++i)
      out += (i ? ", " : " ") + range_text(d.other[i]);
    if (d.other.size() > kMaxRanges)
      out += printf_string(" and %zu more", d.other.size() - kMaxRanges);
    out += "\n";
  }
  out += "length        " + length_text(a.bytes.size(), b.bytes.size()) + "\n";
  out += d.identical ? "identical\n"
                     : printf_string("differ: %zu fields, %zu maps, %zu other byte ranges%s\n",
                                     d.fields.size(), d.maps.size(), d.other.size(),
                                     a.bytes.size() != b.bytes.size() ? ", length" : "");
  return out;
}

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
    sections.push_back({{"section", section_name(s)},
                        {"a", to_string(d.a_state[s].state)},
                        {"b", to_string(d.b_state[s].state)},
                        {"a_reason", d.a_state[s].reason.text},
                        {"b_reason", d.b_state[s].reason.text},
                        {"a_reason_data", reason_json(d.a_state[s].reason)},
                        {"b_reason_data", reason_json(d.b_state[s].reason)},
                        {"fields", fields},
                        {"maps", maps}});
  }
  json other = json::array();
  for (size_t i = 0; i < d.other.size() && i < kMaxRanges; ++i)
    other.push_back({d.other[i].first, d.other[i].last});
  return {{"a", side_json(a)},    {"b", side_json(b)},    {"identical", d.identical},
          {"sections", sections}, {"other_bytes", other}, {"other_byte_ranges", d.other.size()}};
}

// 0 when the images are identical, 1 when they differ.
int run_diff(const diff_options& o) {
  if (o.a == "-" && o.b == "-")
    throw tool_error{"- (standard input) is given twice; it can be read once"};
  side a{o.a == "-" ? kStandardInputName : o.a, {}}, b{o.b == "-" ? kStandardInputName : o.b, {}};
  for (auto [path, s] : {std::pair{&o.a, &a}, std::pair{&o.b, &b}})
    s->bytes = value_or_raise(read_input(*path, kMaxImageBytes, "an OTP image"),
                              quoted_name(s->name) + ": ");
  const diff_report d = compare(a, b);
  checked_output out = checked_output::standard_output();
  out.write(o.as_json ? json_of(a, b, d).dump(2, ' ', false, json::error_handler_t::replace) + "\n"
                      : text_of(a, b, d));
  raise_if_failed(out.finish());
  return d.identical ? 0 : 1;
}

}  // namespace

command_run attach_diff(CLI::App& cmd) {
  auto o = std::make_shared<diff_options>();
  cmd.add_option("A", o->a, "First image (- stdin)")->type_name("FILE")->required();
  cmd.add_option("B", o->b, "Second image (- stdin)")->type_name("FILE")->required();
  cmd.add_flag("--json", o->as_json, "One JSON document");
  return [o] { return run_diff(*o); };
}

}  // namespace otptool
