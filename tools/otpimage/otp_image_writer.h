// Writes OTP images from section values: the inverse of the plug-in's byte
// map, for tests, fuzz seeds, benchmarks and otptool. Everything here is
// constexpr, so the built-in sample image is computed by the compiler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "otp/otp_map.h"
#include "otp/section_status.h"

namespace otpimage {

using image_bytes = std::array<uint8_t, otp_map::image_size>;

// Section values as the image stores them (codes, not converted values).
struct module_info_values {
  uint8_t module_id = 0;
  uint8_t year = 0;  // after the digits 20
  uint8_t month = 0;
  uint8_t day = 0;
};

struct awb_values {
  uint16_t r_over_g = 0;
  uint16_t b_over_g = 0;
  uint16_t gr_over_gb = 0;
  uint16_t golden_r_over_g = 0;
  uint16_t golden_b_over_g = 0;
  uint16_t golden_gr_over_gb = 0;
};

struct af_values {
  int16_t infinity = 0;
  int16_t macro = 0;
  int16_t start = 0;
};

using lsc_plane = std::array<uint16_t, otp_map::lsc_plane_values>;
struct lsc_values {
  std::array<lsc_plane, 4> planes{};  // R, Gr, Gb, B
};

struct pdaf_values {
  uint16_t version = 0;
  uint16_t map_width = 0;
  uint16_t map_height = 0;
  std::array<uint16_t, otp_map::pdaf_map_values> left{};
  std::array<uint16_t, otp_map::pdaf_map_values> right{};
  uint16_t q_format = 0;
  uint16_t pdccc_width = 0;
  uint16_t pdccc_height = 0;
  std::array<int16_t, otp_map::pdaf_pdccc_values> pdccc{};
};

struct otp_values {
  module_info_values module_info;
  awb_values awb;
  af_values af;
  lsc_values lsc;
  pdaf_values pdaf;
};

// What a section of a written image looks like to the plug-in: valid (flag
// 1, checksum matches), empty (flag other than 1, 0 unless a flag is given)
// or corrupt (flag 1, stored checksum off by one).
using section_state = section_status;

enum class section_id : size_t { module_info, awb, af, lsc, pdaf };
inline constexpr std::array<section_id, 5> all_sections = {
    section_id::module_info, section_id::awb, section_id::af, section_id::lsc, section_id::pdaf};

constexpr const otp_map::section& section_of(section_id id) {
  return otp_map::sections[static_cast<size_t>(id)];
}

// The stored checksum a data area needs: (sum mod 65535) + 1.
constexpr uint16_t checksum_of(const uint8_t* image, const otp_map::section& s) {
  uint32_t sum = 0;
  for (uint32_t i = s.first; i <= s.last; ++i)
    sum += image[i];
  return static_cast<uint16_t>(sum % 65535u + 1u);
}

class image_writer {
 public:
  constexpr image_writer() = default;
  constexpr explicit image_writer(const otp_values& v) { values(v); }

  constexpr image_writer& values(const otp_values& v) {
    module_info(v.module_info);
    awb(v.awb);
    af(v.af);
    lsc(v.lsc);
    pdaf(v.pdaf);
    return *this;
  }

  constexpr image_writer& module_info(const module_info_values& v) {
    bytes_[otp_map::module_id] = v.module_id;
    bytes_[otp_map::year] = v.year;
    bytes_[otp_map::month] = v.month;
    bytes_[otp_map::day] = v.day;
    return *this;
  }

  constexpr image_writer& awb(const awb_values& v) {
    be16(otp_map::awb_r_over_g, v.r_over_g);
    be16(otp_map::awb_b_over_g, v.b_over_g);
    be16(otp_map::awb_gr_over_gb, v.gr_over_gb);
    be16(otp_map::awb_golden_r_over_g, v.golden_r_over_g);
    be16(otp_map::awb_golden_b_over_g, v.golden_b_over_g);
    be16(otp_map::awb_golden_gr_over_gb, v.golden_gr_over_gb);
    return *this;
  }

  constexpr image_writer& af(const af_values& v) {
    be16(otp_map::af_infinity, static_cast<uint16_t>(v.infinity));
    be16(otp_map::af_macro, static_cast<uint16_t>(v.macro));
    be16(otp_map::af_start, static_cast<uint16_t>(v.start));
    return *this;
  }

  constexpr image_writer& lsc(const lsc_values& v) {
    for (size_t p = 0; p < v.planes.size(); ++p) {
      for (uint32_t k = 0; k < otp_map::lsc_plane_values; ++k) {
        be16_entry(otp_map::lsc_planes[p], k, v.planes[p][k]);
      }
    }
    return *this;
  }

  constexpr image_writer& pdaf(const pdaf_values& v) {
    be16(otp_map::pdaf_version, v.version);
    be16(otp_map::pdaf_map_width, v.map_width);
    be16(otp_map::pdaf_map_height, v.map_height);
    for (uint32_t k = 0; k < otp_map::pdaf_map_values; ++k) {
      be16_entry(otp_map::pdaf_left_map, k, v.left[k]);
      be16_entry(otp_map::pdaf_right_map, k, v.right[k]);
    }
    be16(otp_map::pdaf_q_format, v.q_format);
    be16(otp_map::pdaf_pdccc_width, v.pdccc_width);
    be16(otp_map::pdaf_pdccc_height, v.pdccc_height);
    for (uint32_t k = 0; k < otp_map::pdaf_pdccc_values; ++k) {
      be16_entry(otp_map::pdaf_pdccc, k, static_cast<uint16_t>(v.pdccc[k]));
    }
    return *this;
  }

  // Any byte of the image; flags and checksums are set by build().
  constexpr image_writer& byte(uint32_t offset, uint8_t value) {
    bytes_[offset] = value;
    return *this;
  }
  constexpr image_writer& be16(uint32_t offset, uint16_t value) {
    bytes_[offset] = static_cast<uint8_t>(value >> 8);
    bytes_[offset + 1] = static_cast<uint8_t>(value & 0xFF);
    return *this;
  }

  // Entry `index` of a run of big-endian 16-bit values that begins at `first`.
  constexpr image_writer& be16_entry(uint32_t first, uint32_t index, uint16_t value) {
    return be16(first + 2 * index, value);
  }

  constexpr image_writer& state(section_id id, section_state s) {
    state_[static_cast<size_t>(id)] = s;
    return *this;
  }
  // The flag byte to write for a section; a flag other than 1 makes it empty.
  constexpr image_writer& flag(section_id id, uint8_t value) {
    flag_[static_cast<size_t>(id)] = value;
    has_flag_[static_cast<size_t>(id)] = true;
    return *this;
  }
  constexpr image_writer& all(section_state s) {
    for (section_state& each : state_)
      each = s;
    return *this;
  }

  // The image: flags per section state, checksums computed over the data.
  constexpr image_bytes build() const {
    image_bytes out = bytes_;
    for (section_id id : all_sections) {
      const size_t i = static_cast<size_t>(id);
      const otp_map::section& s = section_of(id);
      uint8_t flag = state_[i] == section_state::empty ? 0 : 1;
      if (has_flag_[i])
        flag = flag_[i];
      out[s.flag] = flag;
      uint16_t stored = checksum_of(out.data(), s);
      if (state_[i] == section_state::corrupt)
        stored = static_cast<uint16_t>(stored + 1);
      out[s.checksum] = static_cast<uint8_t>(stored >> 8);
      out[s.checksum + 1] = static_cast<uint8_t>(stored & 0xFF);
    }
    return out;
  }

 private:
  image_bytes bytes_{};
  std::array<section_state, 5> state_{};
  std::array<uint8_t, 5> flag_{};
  std::array<bool, 5> has_flag_{};
};

}  // namespace otpimage
