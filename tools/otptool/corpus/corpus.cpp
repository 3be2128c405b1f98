/*
 * Builds corpus images in two ways: a fixed set that covers chosen edges, and random ones that can
 * be repeated from a seed. fixed_corpus appends section states, lengths and field values to one
 * vector in that order; its helpers each start from the sample and change little at a time, so
 * that an image's name tells what differs. random_corpus_image stands apart: it varies values,
 * section states and length at once, and its draws depend only on its seed and index.
 */
#include "corpus/corpus.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <tuple>

#include "model/image_fields.h"
#include "otp/afdata.h"
#include "otp/otp_map.h"
#include "otp/wbdata.h"
#include "tools/otpimage/otp_image_writer.h"
#include "tools/otpimage/sample.h"

namespace otptool {

namespace {

using otpimage::image_writer;
using otpimage::otp_values;
using otpimage::section_id;
using otpimage::section_state;

// section_states indexes this with a section_id's number, so the order must follow that enum, and
// a new section needs its name here.
constexpr const char* kSectionNames[] = {"module_info", "awb", "af", "lsc", "pdaf"};

// Keeps the first size bytes, a whole image by default. The iterators are not checked, so size
// must not exceed the image.
std::vector<uint8_t> bytes_of(const otpimage::image_bytes& b, size_t size = otp_map::image_size) {
  return std::vector<uint8_t>(b.begin(), b.begin() + static_cast<long>(size));
}

void section_states(std::vector<corpus_image>& out) {
  const otp_values& v = otpimage::sample_values();
  for (section_id s : otpimage::all_sections) {
    const std::string name = kSectionNames[static_cast<size_t>(s)];
    out.push_back({"section states", name + "-valid", bytes_of(image_writer(v).build())});
    for (uint8_t flag : {0x00, 0x02, 0xff}) {
      char n[64];
      std::snprintf(n, sizeof n, "%s-empty-0x%02x", name.c_str(), flag);
      out.push_back(
          {"section states", n,
           bytes_of(image_writer(v).state(s, section_state::empty).flag(s, flag).build())});
    }
    out.push_back({"section states", name + "-corrupt",
                   bytes_of(image_writer(v).state(s, section_state::corrupt).build())});
  }
  // All sections in the same state at once, which the loop above does not reach because it changes
  // one section at a time.
  for (auto [state, name] : {std::pair{section_state::empty, "all-empty"},
                             std::pair{section_state::corrupt, "all-corrupt"}})
    out.push_back({"section states", name, bytes_of(image_writer(v).all(state).build())});
}

void lengths(std::vector<corpus_image>& out) {
  std::vector<size_t> sizes = {0, 1};
  for (const otp_map::section& s : otp_map::sections) {
    for (size_t edge : {static_cast<size_t>(s.flag), static_cast<size_t>(s.end())}) {
      // Each edge is tried one byte short, exact and one byte over: an edge at 100 gives 99, 100
      // and 101. The numbers are unsigned, so for an edge of 0 the subtraction wraps to a huge
      // value, which the upper bound drops. Sizes 0 and 1 are already in the list.
      for (size_t n : {edge - 1, edge, edge + 1}) {
        if (n >= 2 && n <= otp_map::image_size)
          sizes.push_back(n);
      }
    }
  }
  // Neighbouring edges can give the same size twice. unique removes only adjacent repeats, so the
  // sort must come first.
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  for (size_t n : sizes)
    out.push_back(
        {"lengths", "length-" + std::to_string(n), bytes_of(otpimage::sample_image(), n)});
}

// One image of the field values' kind, the sample with `v`'s values.
void add_field_image(std::vector<corpus_image>& out, const std::string& name, const otp_values& v) {
  out.push_back({"field values", name, bytes_of(image_writer(v).build())});
}

// The edges of a code: 0, 1, the largest but one, the largest.
std::vector<uint16_t> u16_edges(uint16_t largest) {
  // For 65535 this gives 0, 1, 65534 and 65535; a largest below 3 would give repeats.
  return {0, 1, static_cast<uint16_t>(largest - 1), largest};
}

void awb_values_corpus(std::vector<corpus_image>& out) {
  const otp_values& base = otpimage::sample_values();
  auto add = [&out](const std::string& name, const otp_values& v) {
    add_field_image(out, name, v);
  };
  // White balance: the edges of each code, and where the tolerance turns
  // against the sample's golden ratios.
  struct awb_field {
    const char* name;
    uint16_t otpimage::awb_values::*code;
  };
  const awb_field awb_fields[] = {
      {field_name(otp_map::awb_r_over_g), &otpimage::awb_values::r_over_g},
      {field_name(otp_map::awb_b_over_g), &otpimage::awb_values::b_over_g},
      {field_name(otp_map::awb_gr_over_gb), &otpimage::awb_values::gr_over_gb},
      {field_name(otp_map::awb_golden_r_over_g), &otpimage::awb_values::golden_r_over_g},
      {field_name(otp_map::awb_golden_b_over_g), &otpimage::awb_values::golden_b_over_g},
      {field_name(otp_map::awb_golden_gr_over_gb), &otpimage::awb_values::golden_gr_over_gb}};
  for (const awb_field& f : awb_fields) {
    for (uint16_t c : u16_edges(65535)) {
      otp_values v = base;
      v.awb.*f.code = c;
      add(std::string("awb-") + f.name + "-" + std::to_string(c), v);
    }
  }
  for (auto [module, golden, name] :
       {std::tuple{&otpimage::awb_values::r_over_g, &otpimage::awb_values::golden_r_over_g,
                   field_name(otp_map::awb_r_over_g)},
        std::tuple{&otpimage::awb_values::b_over_g, &otpimage::awb_values::golden_b_over_g,
                   field_name(otp_map::awb_b_over_g)}}) {
    // Walks the codes and looks for changes of verdict, so no limit is written down here and the
    // images follow awb_out_of_limit if its limits move. If code 299 is out and 300 is in, both
    // are added, one on either side of the turn.
    const float g = awb_decode_ratio(base.awb.*golden);
    bool before = awb_out_of_limit(awb_decode_ratio(0), g);
    // The counter is wider than the code because a uint16_t would wrap to 0 and the loop would not
    // end.
    for (uint32_t c = 1; c < 65536; ++c) {
      const bool now = awb_out_of_limit(awb_decode_ratio(static_cast<uint16_t>(c)), g);
      if (now == before)
        continue;
      for (uint32_t k : {c - 1, c}) {
        otp_values v = base;
        v.awb.*module = static_cast<uint16_t>(k);
        add(std::string("awb-tolerance-") + name + "-" + std::to_string(k), v);
      }
      before = now;
    }
  }
}

void af_values_corpus(std::vector<corpus_image>& out) {
  const otp_values& base = otpimage::sample_values();
  auto add = [&out](const std::string& name, const otp_values& v) {
    add_field_image(out, name, v);
  };
  // Autofocus: signed extremes of each position, and the distances where the
  // range test turns (0 and 1; the last that passes and the first that fails).
  struct af_field {
    const char* name;
    int16_t otpimage::af_values::*code;
  };
  for (const af_field& f :
       {af_field{field_name(otp_map::af_macro), &otpimage::af_values::macro},
        af_field{field_name(otp_map::af_infinity), &otpimage::af_values::infinity},
        af_field{field_name(otp_map::af_start), &otpimage::af_values::start}}) {
    for (int c : {-32768, -1, 0, 1, 1023, 1024, 32767}) {
      otp_values v = base;
      v.af.*f.code = static_cast<int16_t>(c);
      add(std::string("af-") + f.name + "-" + std::to_string(c), v);
    }
  }
  // A distance is kept when its verdict differs from a neighbour's: if 500 passes and 501 fails,
  // both are added. Testing d == 0 first means d - 1 is never negative, and stopping at 32766
  // keeps d + 1 within int16_t.
  for (int32_t d = 0; d < 32767; ++d) {
    const bool turns = d == 0 || d == 1 ||
                       af_distance_out_of_range(d) != af_distance_out_of_range(d + 1) ||
                       af_distance_out_of_range(d) != af_distance_out_of_range(d - 1);
    if (!turns)
      continue;
    otp_values v = base;
    v.af.infinity = 0;
    v.af.macro = static_cast<int16_t>(d);
    add("af-distance-" + std::to_string(d), v);
  }
}

void gains_and_dates_corpus(std::vector<corpus_image>& out) {
  const otp_values& base = otpimage::sample_values();
  auto add = [&out](const std::string& name, const otp_values& v) {
    add_field_image(out, name, v);
  };
  // Lens shading and PDAF: every gain at each edge.
  for (uint16_t c : {0, 1, 1023, 1024, 65535}) {
    otp_values v = base;
    for (auto& plane : v.lsc.planes)
      plane.fill(c);
    add("lsc-gains-" + std::to_string(c), v);
  }
  for (uint16_t c : u16_edges(65535)) {
    otp_values v = base;
    v.pdaf.left.fill(c);
    v.pdaf.right.fill(c);
    add("pdaf-gains-" + std::to_string(c), v);
  }
  for (int c : {-32768, -1, 0, 1, 32767}) {
    otp_values v = base;
    v.pdaf.pdccc.fill(static_cast<int16_t>(c));
    add("pdaf-pdccc-" + std::to_string(c), v);
  }
  // Month and day take the same value, so 13 gives a month beyond 12 with a day that exists, while
  // 0 and 255 put both out of range.
  for (int c : {0, 1, 12, 13, 255}) {
    otp_values v = base;
    v.module_info.month = static_cast<uint8_t>(c);
    v.module_info.day = static_cast<uint8_t>(c);
    add("module_info-date-" + std::to_string(c), v);
  }
}

// Each field at the edges of its codes and where the plug-in's tests turn.
void field_values(std::vector<corpus_image>& out) {
  awb_values_corpus(out);
  af_values_corpus(out);
  gains_and_dates_corpus(out);
}

}  // namespace

corpus_image random_corpus_image(uint64_t seed, size_t i) {
  // Each image from its own stream, so that any one can be made alone.
  std::seed_seq streams{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                        static_cast<uint32_t>(i), static_cast<uint32_t>(uint64_t{i} >> 32)};
  // The standard fixes this generator's sequence but not that of uniform_int_distribution, so
  // another standard library may give other images for the same seed.
  std::mt19937_64 random(streams);
  auto code = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(random);
  };
  otp_values v = otpimage::sample_values();
  // The draws share one stream and braces are evaluated from left to right, so their order is part
  // of the result: adding, removing or moving one changes the values drawn after it for a given
  // seed.
  v.module_info = {static_cast<uint8_t>(code(0, 255)), static_cast<uint8_t>(code(0, 99)),
                   static_cast<uint8_t>(code(0, 13)), static_cast<uint8_t>(code(0, 32))};
  // About half of the codes are drawn from 0 to 1023 alone; a flat draw over 65536 codes would
  // land there only once in 64.
  for (uint16_t* c : {&v.awb.r_over_g, &v.awb.b_over_g, &v.awb.gr_over_gb, &v.awb.golden_r_over_g,
                      &v.awb.golden_b_over_g, &v.awb.golden_gr_over_gb})
    *c = static_cast<uint16_t>(code(0, 1) ? code(0, 1023) : code(0, 65535));
  // Drawn as 16-bit patterns and read as signed, so 65535 becomes -1.
  v.af = {static_cast<int16_t>(code(0, 65535)), static_cast<int16_t>(code(0, 65535)),
          static_cast<int16_t>(code(0, 65535))};
  for (auto& plane : v.lsc.planes) {
    for (uint16_t& g : plane)
      g = static_cast<uint16_t>(code(0, 1023));
  }
  for (uint16_t& g : v.pdaf.left)
    g = static_cast<uint16_t>(code(0, 65535));
  for (uint16_t& g : v.pdaf.right)
    g = static_cast<uint16_t>(code(0, 65535));
  for (int16_t& g : v.pdaf.pdccc)
    g = static_cast<int16_t>(code(0, 65535));
  image_writer w(v);
  for (section_id s : otpimage::all_sections)
    w.state(s, static_cast<otpimage::section_state>(code(0, 2)));
  // About one image in eight is cut to a random length, from nothing up to the full size; the
  // others stay whole.
  const size_t size = code(0, 7) == 0 ? code(0, otp_map::image_size) : otp_map::image_size;
  char name[32];
  std::snprintf(name, sizeof name, "random-%04zu", i);
  return {"random", name, bytes_of(w.build(), size)};
}

std::vector<corpus_image> fixed_corpus() {
  std::vector<corpus_image> out;
  section_states(out);
  lengths(out);
  field_values(out);
  return out;
}

}  // namespace otptool
