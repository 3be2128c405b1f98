// The record as the target lays it out (32-bit ARM: ILP32), whatever this
// build's word size: how otptool and its ARM host exchange a record, and the
// bytes `compare` holds two builds' records to. Only the image pointer and
// its length move between the layouts (include/eeprom_ctrl.h); the pointer
// is left 0 in the view, and the four host bytes an LP64 record has no room
// for read as 0.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "eeprom_ctrl.h"

namespace otptool {

inline constexpr size_t kRecordViewBytes = 76242;  // up to the end of pdccc_height

std::vector<uint8_t> record_view(const eeprom_ctrl& r);
// Fills `r` from a view (its image pointer left as it is).
void record_from_view(std::span<const uint8_t> view, eeprom_ctrl& r);

}  // namespace otptool
