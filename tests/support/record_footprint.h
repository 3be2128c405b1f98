// Which bytes of the host record each entry may write. Everything else
// belongs to the host and must come out of any call as it went in.
#pragma once

#include <array>
#include <cstddef>

#include "eeprom_ctrl.h"

namespace lumdo_test {

using record_bytes_mask = std::array<bool, sizeof(eeprom_ctrl)>;

// A formatting run: the converted fields of valid sections.
inline record_bytes_mask writable_by_format() {
  struct field {
    size_t offset, size;
  };
  const field fields[] = {
      {offsetof(eeprom_ctrl, r_over_g), sizeof(float) * AWB_RATIO_SLOTS},
      {offsetof(eeprom_ctrl, b_over_g), sizeof(float) * AWB_RATIO_SLOTS},
      {offsetof(eeprom_ctrl, gr_over_gb), sizeof(float)},
      {offsetof(eeprom_ctrl, macro_dac), 6},  // macro, infinity, start
      {offsetof(eeprom_ctrl, pdaf.VersionNum), 2},
      {offsetof(eeprom_ctrl, pdaf.MapWidth), 4},                                   // width, height
      {offsetof(eeprom_ctrl, pdaf.Left_GainMap), 2 * 2 * PDAF_GAIN_MAP_CAPACITY},  // both maps
      {offsetof(eeprom_ctrl, pdaf.pdccc_values), 2 * 48},
      {offsetof(eeprom_ctrl, pdaf.q_format), 6},
  };
  record_bytes_mask writable{};
  for (const field& f : fields) {
    for (size_t i = 0; i < f.size; ++i)
      writable[f.offset + i] = true;
  }
  for (size_t slot = 0; slot < LSC_LIGHT_SLOTS; ++slot) {
    const size_t base = offsetof(eeprom_ctrl, lsc_tables) + slot * sizeof(lsc_mesh_table);
    for (size_t i = 0; i < sizeof(lsc_mesh_table); ++i) {
      writable[base + i] = i < 2 || i >= 4;  // mesh_size and the planes, not bytes 2..3
    }
  }
  return writable;
}

// The calibration-items call: the six item words.
inline record_bytes_mask writable_by_items() {
  record_bytes_mask writable{};
  for (size_t i = offsetof(eeprom_ctrl, item_224); i < offsetof(eeprom_ctrl, item_244) + 4; ++i) {
    writable[i] = true;
  }
  return writable;
}

// The filler of a record whose every byte differs from its neighbours, so a
// stray write shows wherever it lands.
inline uint8_t record_pattern(size_t offset) {
  return static_cast<uint8_t>(offset * 31 + 7);
}

// The two fields the host fills before a call.
inline bool is_input_field(size_t offset) {
  return (offset >= offsetof(eeprom_ctrl, otp_buffer) &&
          offset < offsetof(eeprom_ctrl, otp_buffer) + sizeof(uint8_t*)) ||
         (offset >= offsetof(eeprom_ctrl, otp_num_bytes) &&
          offset < offsetof(eeprom_ctrl, otp_num_bytes) + sizeof(uint32_t));
}

}  // namespace lumdo_test
