// The one static descriptor the open entry hands out: function slots, then
// the host's fixed settings. Built by a constant expression (constinit), so
// it is in the image at load and no initialiser runs.
#include "plugin/descriptor.h"

#include "platform/eeprom_util.h"

namespace {

struct host_setting {
  uint32_t offset;  // ILP32 offset in the descriptor
  uint32_t value;
};

// The only non-zero words after the slots; every other byte is zero.
constexpr host_setting kHostSettings[] = {
    {32, 2},  {36, 1},  {44, 1},  {224, 1},   {228, 2},   {232, 1},
    {240, 1}, {420, 1}, {424, 3}, {428, 162}, {436, 2},   {440, 4954},
    {444, 1}, {448, 2}, {452, 1}, {2352, 1},  {15852, 1},
};

constexpr eeprom_lib_descriptor make_descriptor() {
  eeprom_lib_descriptor d{};
  d.get_calibration_items = lumdo_s5k3m3_ondrel_eeprom_get_calibration_items;
  d.format_calibration_data = lumdo_s5k3m3_ondrel_eeprom_format_calibration_data;
  d.autofocus_calibration = eeprom_autofocus_calibration;
  d.whitebalance_calibration = eeprom_whitebalance_calibration;
  d.lensshading_calibration = eeprom_lensshading_calibration;
  for (const host_setting& s : kHostSettings) {
    d.words[EEPROM_LIB_DESCRIPTOR_WORD(s.offset)] = s.value;
  }
  return d;
}

}  // namespace

// Writable, as the host expects; the library never touches it after load.
constinit eeprom_lib_descriptor eeprom_lib_descriptor_instance = make_descriptor();
