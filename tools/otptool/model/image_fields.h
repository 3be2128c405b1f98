// The byte map's named fields and value maps, each with its section,
// offset and width: the one table their names come from, in `diff`, in the
// descriptions `make` reads, in the images `compare` makes and in the
// decoded values every output shows (the converted record's fields keep the
// host's own names, as its struct spells them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/sections.h"
#include "otp/otp_map.h"

namespace otptool {

enum class field_kind { u8, u16, s16 };

constexpr uint32_t width(field_kind k) {
  return k == field_kind::u8 ? 1 : 2;
}

// A named value of the byte map.
struct named_field {
  size_t section;  // section_index
  const char* name;
  uint32_t offset;
  field_kind type;
  bool awb_ratio = false;  // a white-balance code, also shown decoded
};

// A named run of values, laid out row by row.
struct named_map {
  size_t section;
  const char* name;
  uint32_t offset;
  field_kind type;
  int rows, columns;
};

inline constexpr std::array<named_field, 19> kImageFields = {{
    {kModuleInfo, "module_id", otp_map::module_id, field_kind::u8},
    {kModuleInfo, "year", otp_map::year, field_kind::u8},
    {kModuleInfo, "month", otp_map::month, field_kind::u8},
    {kModuleInfo, "day", otp_map::day, field_kind::u8},
    {kAwb, "r_over_g", otp_map::awb_r_over_g, field_kind::u16, true},
    {kAwb, "b_over_g", otp_map::awb_b_over_g, field_kind::u16, true},
    {kAwb, "gr_over_gb", otp_map::awb_gr_over_gb, field_kind::u16, true},
    {kAwb, "golden_r_over_g", otp_map::awb_golden_r_over_g, field_kind::u16, true},
    {kAwb, "golden_b_over_g", otp_map::awb_golden_b_over_g, field_kind::u16, true},
    {kAwb, "golden_gr_over_gb", otp_map::awb_golden_gr_over_gb, field_kind::u16, true},
    {kAf, "infinity", otp_map::af_infinity, field_kind::s16},
    {kAf, "macro", otp_map::af_macro, field_kind::s16},
    {kAf, "start", otp_map::af_start, field_kind::s16},
    {kPdaf, "version", otp_map::pdaf_version, field_kind::u16},
    {kPdaf, "map_width", otp_map::pdaf_map_width, field_kind::u16},
    {kPdaf, "map_height", otp_map::pdaf_map_height, field_kind::u16},
    {kPdaf, "q_format", otp_map::pdaf_q_format, field_kind::u16},
    {kPdaf, "pdccc_width", otp_map::pdaf_pdccc_width, field_kind::u16},
    {kPdaf, "pdccc_height", otp_map::pdaf_pdccc_height, field_kind::u16},
}};

inline constexpr std::array<named_map, 7> kImageMaps = {{
    {kLsc, "r", otp_map::lsc_planes[0], field_kind::u16, otp_map::mesh_rows, otp_map::mesh_columns},
    {kLsc, "gr", otp_map::lsc_planes[1], field_kind::u16, otp_map::mesh_rows,
     otp_map::mesh_columns},
    {kLsc, "gb", otp_map::lsc_planes[2], field_kind::u16, otp_map::mesh_rows,
     otp_map::mesh_columns},
    {kLsc, "b", otp_map::lsc_planes[3], field_kind::u16, otp_map::mesh_rows, otp_map::mesh_columns},
    {kPdaf, "left", otp_map::pdaf_left_map, field_kind::u16, otp_map::mesh_rows,
     otp_map::mesh_columns},
    {kPdaf, "right", otp_map::pdaf_right_map, field_kind::u16, otp_map::mesh_rows,
     otp_map::mesh_columns},
    {kPdaf, "pdccc", otp_map::pdaf_pdccc, field_kind::s16, otp_map::pdaf_pdccc_rows,
     otp_map::pdaf_pdccc_columns},
}};

// The name of the field or map at `offset`; used in a constant expression,
// an offset that names none does not compile.
consteval const char* field_name(uint32_t offset) {
  for (const named_field& f : kImageFields) {
    if (f.offset == offset)
      return f.name;
  }
  for (const named_map& m : kImageMaps) {
    if (m.offset == offset)
      return m.name;
  }
  throw "no field of the byte map starts there";
}

// Every field of one section lies inside it.
constexpr bool fields_in_their_sections() {
  for (const named_field& f : kImageFields) {
    const otp_map::section& s = section_of(static_cast<section_index>(f.section));
    if (f.offset < s.first || f.offset + width(f.type) - 1 > s.last)
      return false;
  }
  return true;
}
static_assert(fields_in_their_sections());

}  // namespace otptool
