// Two images compared byte map against byte map, as `otptool diff` tells
// it: each side's section states, every named field of the map that
// differs, each value map's differing cells and its largest difference, and
// every other byte that differs, as offset ranges. Either side may be short,
// empty or no image of this module: it is compared as far as both go.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/diagnosis.h"
#include "model/image_fields.h"
#include "model/sections.h"

namespace otptool {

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

struct image_difference {
  std::array<section_finding, kSectionCount> a_state, b_state;
  std::vector<field_difference> fields;
  std::vector<map_difference> maps;
  std::vector<byte_range> other;
  bool identical;
};

image_difference compare_images(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace otptool
