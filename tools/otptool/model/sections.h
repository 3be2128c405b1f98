// The five sections as the tool names them, in the order the plug-in's
// driver runs them (the byte map's driver_order), and what a run tells of
// each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "otp/otp_map.h"
#include "otp/section_status.h"

namespace otptool {

enum section_index : size_t { kModuleInfo, kAwb, kLsc, kAf, kPdaf, kSectionCount };

constexpr const otp_map::section& section_of(section_index s) {
  return otp_map::driver_order[s];
}
constexpr const char* section_name(size_t s) {
  return otp_map::driver_order[s].name;
}
static_assert(otp_map::driver_order.size() == kSectionCount);

// What a run tells of a section: the plug-in's own judgement (valid, empty,
// corrupt, in section_status's order), or, besides it, that the image ends
// inside the section (which the plug-in takes for empty) or that no handler
// ran at all (the run stopped at its checks, or the image was not read).
enum class section_state : uint8_t { valid, empty, corrupt, cut_short, not_run };
inline constexpr size_t kSectionStates = 5;
static_assert(static_cast<int>(section_state::valid) == static_cast<int>(section_status::valid));
static_assert(static_cast<int>(section_state::empty) == static_cast<int>(section_status::empty));
static_assert(static_cast<int>(section_state::corrupt) ==
              static_cast<int>(section_status::corrupt));

const char* to_string(section_state s);
// The state an output names ("cut short"); not run for a name it never
// writes.
section_state state_named(std::string_view name);

// The four lens-shading planes, in the image's order, as keys and labels.
inline constexpr std::array<const char*, 4> kPlaneNames = {"r", "gr", "gb", "b"};
inline constexpr std::array<const char*, 4> kPlaneLabels = {"R", "Gr", "Gb", "B"};

}  // namespace otptool
