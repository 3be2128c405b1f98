/*
 * Turns a JSON description into the bytes of an image. The built-in sample's values are loaded
 * first, the description's values overwrite them in place, and the image writer then builds the
 * image, which may be cut short at the end. A table in image_of() ties each section's name to
 * readers that write into those values, and read_section() picks the reader for each key. The
 * first mistake found throws description_error, which image_from_description() turns into a
 * failure.
 */
#include "parse/image_description.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "model/image_fields.h"
#include "parse/json_input.h"
#include "tools/otpimage/otp_image_writer.h"
#include "tools/otpimage/sample.h"

namespace otptool {

namespace {

using nlohmann::json;
using otpimage::section_id;
using otpimage::section_state;

// What is wrong with the description, thrown from where it is found and
// caught at the edge of this file.
struct description_error {
  std::string message;
};

// The description is flat: sections hold values, arrays of numbers or a
// state; nothing nests deeper than a section's array.
constexpr int kMaxDepth = 3;

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw description_error{where + ": " + what};
}

// Reads v as a T or fails with the place and the allowed range; for uint8_t, 300 is refused with
// "0..255". T's limits must themselves fit in int64_t.
template <typename T>
T integer(const json& v, const std::string& where) {
  constexpr int64_t lo = std::numeric_limits<T>::min();
  constexpr int64_t hi = std::numeric_limits<T>::max();
  if (!v.is_number_integer())
    fail(where, "must be an integer, not " + excerpt(v));
  const int64_t n = v.get<int64_t>();
  // A number above int64_t's maximum wraps when read as int64_t: 18446744073709551615 would become
  // -1 and pass for a signed T. It is therefore compared as unsigned as well.
  const bool huge = v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(hi);
  if (huge || n < lo || n > hi) {
    fail(where, excerpt(v) + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  }
  return static_cast<T>(n);
}

// The length must be exactly N. Elements are stored as they are read, so a bad one leaves `out`
// half overwritten; that does no harm because the exception abandons the whole image.
template <typename T, size_t N>
void array_of(std::array<T, N>& out, const json& v, const std::string& where) {
  if (!v.is_array() || v.size() != N) {
    fail(where, "must be an array of " + std::to_string(N) + " integers");
  }
  for (size_t i = 0; i < N; ++i)
    out[i] = integer<T>(v[i], where + "[" + std::to_string(i) + "]");
}

// One value of a section: its key, and how it is read into otp_values.
struct field_reader {
  // Not owned: the name must outlive the reader.
  const char* key;
  std::function<void(const json& value, const std::string& where)> read;
};

// The reader holds a reference to `section`, so the section must outlive it; the member pointer is
// copied.
template <typename S, typename T>
field_reader scalar(const char* key, S& section, T S::*member) {
  return {key, [&section, member](const json& value, const std::string& where) {
            section.*member = integer<T>(value, where);
          }};
}

// Holds `out` by reference, under the same lifetime rule as scalar().
template <typename T, size_t N>
field_reader array(const char* key, std::array<T, N>& out) {
  return {key,
          [&out](const json& value, const std::string& where) { array_of(out, value, where); }};
}

// Reads one section of the description into `v` and `w`: a state string, or
// an object with an optional "state" and "flag" beside the values `readers`
// know; any other key is refused.
void read_section(otpimage::image_writer& w, section_id id, const json& v, const std::string& where,
                  const std::vector<field_reader>& readers) {
  // "valid" passes without a call to the writer, leaving the section's state as it was. Any word
  // but the three is an error.
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s == "empty") {
      w.state(id, section_state::empty);
    } else if (s == "corrupt") {
      w.state(id, section_state::corrupt);
    } else if (s != "valid") {
      fail(where, "must be an object, \"valid\", \"empty\" or \"corrupt\", not " + excerpt(v));
    }
    return;
  }
  if (!v.is_object())
    fail(where, "must be an object or a state");
  for (const auto& item : v.items()) {
    const std::string& key = item.key();
    const json& value = item.value();
    if (key == "state") {
      if (!value.is_string())
        fail(where + ".state",
             "must be \"valid\", \"empty\" or \"corrupt\", not " + excerpt(value));
      // The recursion reuses the string branch above, with where + ".state" as the place in
      // messages. The value is known to be a string, so the call returns before it would look at
      // the readers, and an empty list is enough.
      read_section(w, id, value, where + ".state", {});
    } else if (key == "flag") {
      w.flag(id, integer<uint8_t>(value, where + ".flag"));
    } else {
      // Compares the text of the keys, since std::string's == with a const char* looks at
      // characters and not at addresses.
      const auto r = std::find_if(readers.begin(), readers.end(),
                                  [&](const field_reader& f) { return key == f.key; });
      // An unknown key is the user's own text, so it is shortened and quoted for the message; a
      // key that matched a reader is one of the table's names and is used as it stands.
      if (r == readers.end())
        fail(where + "." + key_text(key), "unknown field");
      r->read(value, where + "." + key);
    }
  }
}

std::vector<uint8_t> image_of(const json& d) {
  if (!d.is_object())
    fail("description", "must be a JSON object");

  // Whatever the description leaves out keeps the sample's value: {"af": {"macro": 650}} changes
  // macro and leaves infinity and start as they were.
  otpimage::otp_values v = otpimage::sample_values();
  otpimage::image_writer w;
  using otpimage::af_values;
  using otpimage::awb_values;
  using otpimage::module_info_values;
  using otpimage::pdaf_values;
  // References into v, not copies: the readers below must write to the same object that is later
  // given to the writer.
  auto& m = v.module_info;
  auto& a = v.awb;
  auto& p = v.pdaf;
  // Section names with their ids and readers. The readers point into v, so v is declared before
  // the table and must not be moved or replaced while the table is in use.
  const std::map<std::string, std::pair<section_id, std::vector<field_reader>>> sections = {
      {"module_info",
       {section_id::module_info,
        {scalar(field_name(otp_map::module_id), m, &module_info_values::module_id),
         scalar(field_name(otp_map::year), m, &module_info_values::year),
         scalar(field_name(otp_map::month), m, &module_info_values::month),
         scalar(field_name(otp_map::day), m, &module_info_values::day)}}},
      {"awb",
       {section_id::awb,
        {scalar(field_name(otp_map::awb_r_over_g), a, &awb_values::r_over_g),
         scalar(field_name(otp_map::awb_b_over_g), a, &awb_values::b_over_g),
         scalar(field_name(otp_map::awb_gr_over_gb), a, &awb_values::gr_over_gb),
         scalar(field_name(otp_map::awb_golden_r_over_g), a, &awb_values::golden_r_over_g),
         scalar(field_name(otp_map::awb_golden_b_over_g), a, &awb_values::golden_b_over_g),
         scalar(field_name(otp_map::awb_golden_gr_over_gb), a, &awb_values::golden_gr_over_gb)}}},
      {"af",
       {section_id::af,
        {scalar(field_name(otp_map::af_infinity), v.af, &af_values::infinity),
         scalar(field_name(otp_map::af_macro), v.af, &af_values::macro),
         scalar(field_name(otp_map::af_start), v.af, &af_values::start)}}},
      {"lsc",
       {section_id::lsc,
        {array(field_name(otp_map::lsc_planes[0]), v.lsc.planes[0]),
         array(field_name(otp_map::lsc_planes[1]), v.lsc.planes[1]),
         array(field_name(otp_map::lsc_planes[2]), v.lsc.planes[2]),
         array(field_name(otp_map::lsc_planes[3]), v.lsc.planes[3])}}},
      {"pdaf",
       {section_id::pdaf,
        {scalar(field_name(otp_map::pdaf_version), p, &pdaf_values::version),
         scalar(field_name(otp_map::pdaf_map_width), p, &pdaf_values::map_width),
         scalar(field_name(otp_map::pdaf_map_height), p, &pdaf_values::map_height),
         array(field_name(otp_map::pdaf_left_map), p.left),
         array(field_name(otp_map::pdaf_right_map), p.right),
         scalar(field_name(otp_map::pdaf_q_format), p, &pdaf_values::q_format),
         scalar(field_name(otp_map::pdaf_pdccc_width), p, &pdaf_values::pdccc_width),
         scalar(field_name(otp_map::pdaf_pdccc_height), p, &pdaf_values::pdccc_height),
         array(field_name(otp_map::pdaf_pdccc), p.pdccc)}}},
  };
  for (const auto& [key, value] : d.items()) {
    // Not a section. It is handled after the build because its upper limit is the size of the
    // finished image.
    if (key == "size")
      continue;
    const auto section = sections.find(key);
    if (section == sections.end())
      fail(key_text(key), "unknown section");
    read_section(w, section->second.first, value, key, section->second.second);
  }

  // Must follow the loop, as only then does v hold all of the description's values.
  const otpimage::image_bytes image = w.values(v).build();
  size_t size = image.size();
  if (d.contains("size")) {
    const json& given = d.at("size");
    // Worked out before the type test, which is fine because get() runs only on an unsigned
    // number. A negative size is an integer but not unsigned, so -1 is reported as out of range,
    // while 2.5 is reported as not an integer.
    const bool in_range = given.is_number_unsigned() && given.get<uint64_t>() <= image.size();
    if (!given.is_number_integer())
      fail("size", "must be an integer, not " + excerpt(given));
    if (!in_range)
      fail("size", excerpt(given) + " is out of range 0.." + std::to_string(image.size()));
    size = given.get<size_t>();
  }
  // A size can only shorten the image, never pad it; 0 gives an empty one.
  return std::vector<uint8_t>(image.begin(), image.begin() + static_cast<long>(size));
}

}  // namespace

// Errors in the JSON itself come back from parse_flat_json() as a failure, and errors in its
// content arrive as description_error. Other exceptions are not caught here and reach the caller.
result<std::vector<uint8_t>> image_from_description(const std::string& json_text) {
  const result<json> parsed = parse_flat_json(json_text, kMaxDepth);
  if (!parsed)
    return failure{parsed.error()};
  try {
    return image_of(*parsed);
  } catch (const description_error& e) {
    return failure{e.message};
  }
}

}  // namespace otptool
