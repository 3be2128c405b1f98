/*
 * Compares two images in three passes over the bytes both hold: named fields, value maps, then
 * whatever is left. The first two passes mark the bytes they cover in `named`, equal or not, and
 * the last reports only unmarked bytes, so it has to run after them.
 */
#include "model/image_difference.h"

#include <algorithm>
#include <cstdlib>

#include "otp/otp_image.h"
#include "otp/otp_map.h"

namespace otptool {

namespace {

struct side {
  const std::vector<uint8_t>& bytes;
  otp_image image() const { return otp_image(bytes.data(), static_cast<uint32_t>(bytes.size())); }
  bool holds(uint32_t offset, field_kind k) const { return offset + width(k) <= bytes.size(); }
  // The caller checks holds() first, on both sides, because this reads without testing the length.
  int64_t value(uint32_t offset, field_kind k) const {
    const otp_image i = image();
    switch (k) {
      case field_kind::u8:
        return i.u8(offset);
      case field_kind::u16:
        return i.be16(offset);
      case field_kind::s16:
        // The cast restores the sign: stored 0xFFFE is read as 65534 and becomes -2.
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
  for (const named_field& f : kImageFields) {
    if (!a.holds(f.offset, f.type) || !b.holds(f.offset, f.type))
      continue;
    mark(f.offset, width(f.type));
    const int64_t va = a.value(f.offset, f.type), vb = b.value(f.offset, f.type);
    if (va != vb)
      d.fields.push_back({&f, va, vb});
  }
  for (const named_map& m : kImageMaps) {
    const uint32_t cells = static_cast<uint32_t>(m.rows * m.columns);
    map_difference md;
    md.map = &m;
    for (uint32_t k = 0; k < cells; ++k) {
      const uint32_t at = m.offset + k * width(m.type);
      // Cells lie at rising offsets, so once one does not fit, no later one can.
      if (!a.holds(at, m.type) || !b.holds(at, m.type))
        break;
      mark(at, width(m.type));
      ++md.compared;
      const int64_t va = a.value(at, m.type), vb = b.value(at, m.type);
      if (va == vb)
        continue;
      ++md.cells;
      // Strictly greater, so the first of several equal differences keeps its place. With 8
      // columns, cell 19 is row 2, column 3.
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
    // Neighbouring bytes extend the last range: differences at 4, 5 and 7 give 4-5 and 7-7.
    if (!d.other.empty() && d.other.back().last + 1 == i)
      d.other.back().last = i;
    else
      d.other.push_back({i, i});
  }
  // Length counts here too, so an image that is only the start of the other is not identical, even
  // with every list empty.
  d.identical = a.bytes == b.bytes;
  return d;
}

}  // namespace

image_difference compare_images(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return compare_sides(side{a}, side{b});
}

}  // namespace otptool
