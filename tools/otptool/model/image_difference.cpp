#include "model/image_difference.h"

#include <algorithm>
#include <cstdlib>

#include "otp/otp_image.h"
#include "otp/otp_map.h"

namespace otptool {

namespace {

constexpr int kMeshRows = otp_map::mesh_rows, kMeshColumns = otp_map::mesh_columns;

// Sections as every output lists them, in the driver's order.
constexpr size_t kModule = kModuleInfo, kWb = kAwb, kFocus = kAf, kShading = kLsc, kPd = kPdaf;

const std::vector<named_field> kFields = {
    {kModule, "module_id", otp_map::module_id, field_kind::u8},
    {kModule, "year", otp_map::year, field_kind::u8},
    {kModule, "month", otp_map::month, field_kind::u8},
    {kModule, "day", otp_map::day, field_kind::u8},
    {kWb, "r_over_g", otp_map::awb_r_over_g, field_kind::u16, true},
    {kWb, "b_over_g", otp_map::awb_b_over_g, field_kind::u16, true},
    {kWb, "gr_over_gb", otp_map::awb_gr_over_gb, field_kind::u16, true},
    {kWb, "golden_r_over_g", otp_map::awb_golden_r_over_g, field_kind::u16, true},
    {kWb, "golden_b_over_g", otp_map::awb_golden_b_over_g, field_kind::u16, true},
    {kWb, "golden_gr_over_gb", otp_map::awb_golden_gr_over_gb, field_kind::u16, true},
    {kFocus, "infinity", otp_map::af_infinity, field_kind::s16},
    {kFocus, "macro", otp_map::af_macro, field_kind::s16},
    {kFocus, "start", otp_map::af_start, field_kind::s16},
    {kPd, "version", otp_map::pdaf_version, field_kind::u16},
    {kPd, "map_width", otp_map::pdaf_map_width, field_kind::u16},
    {kPd, "map_height", otp_map::pdaf_map_height, field_kind::u16},
    {kPd, "q_format", otp_map::pdaf_q_format, field_kind::u16},
    {kPd, "pdccc_width", otp_map::pdaf_pdccc_width, field_kind::u16},
    {kPd, "pdccc_height", otp_map::pdaf_pdccc_height, field_kind::u16},
};

const std::vector<named_map> kMaps = {
    {kShading, "r", otp_map::lsc_planes[0], field_kind::u16, kMeshRows, kMeshColumns},
    {kShading, "gr", otp_map::lsc_planes[1], field_kind::u16, kMeshRows, kMeshColumns},
    {kShading, "gb", otp_map::lsc_planes[2], field_kind::u16, kMeshRows, kMeshColumns},
    {kShading, "b", otp_map::lsc_planes[3], field_kind::u16, kMeshRows, kMeshColumns},
    {kPd, "left", otp_map::pdaf_left_map, field_kind::u16, kMeshRows, kMeshColumns},
    {kPd, "right", otp_map::pdaf_right_map, field_kind::u16, kMeshRows, kMeshColumns},
    {kPd, "pdccc", otp_map::pdaf_pdccc, field_kind::s16, otp_map::pdaf_pdccc_rows,
     otp_map::pdaf_pdccc_columns},
};

uint32_t width(field_kind k) {
  return k == field_kind::u8 ? 1 : 2;
}

struct side {
  const std::vector<uint8_t>& bytes;
  otp_image image() const { return otp_image(bytes.data(), static_cast<uint32_t>(bytes.size())); }
  bool holds(uint32_t offset, field_kind k) const { return offset + width(k) <= bytes.size(); }
  int64_t value(uint32_t offset, field_kind k) const {
    const otp_image i = image();
    switch (k) {
      case field_kind::u8:
        return i.u8(offset);
      case field_kind::u16:
        return i.be16(offset);
      case field_kind::s16:
        return static_cast<int16_t>(i.be16(offset));
    }
    return 0;
  }
};

image_difference compare_sides(const side& a, const side& b) {
  image_difference d;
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

}  // namespace

const std::vector<named_field>& image_fields() {
  return kFields;
}

const std::vector<named_map>& image_maps() {
  return kMaps;
}

image_difference compare_images(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return compare_sides(side{a}, side{b});
}

}  // namespace otptool
