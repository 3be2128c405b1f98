/*
 * Builds the bytes of an OTP image from a JSON text. Sample values and a fresh writer are the
 * starting point; a section named in the JSON changes its values, and through section_fields its
 * state and flag on the writer. The writer then puts everything into one image, which size may cut
 * short. The checks throw description_error with the path of the bad entry, such as awb.r_over_g,
 * so a description that fails them yields no image.
 */
#include "tools/otptool/image_description.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "tools/otpimage/otp_image_writer.h"
#include "tools/otpimage/sample.h"

namespace otptool {

namespace {

using nlohmann::json;
using otpimage::section_id;
using otpimage::section_state;

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw description_error(where + ": " + what);
}

template <typename T>
T integer(const json& v, const std::string& where) {
  // T must fit in int64_t, as uint8_t, uint16_t and int16_t do; the maximum of uint64_t would not.
  constexpr int64_t lo = std::numeric_limits<T>::min();
  constexpr int64_t hi = std::numeric_limits<T>::max();
  if (!v.is_number_integer())
    fail(where, "must be an integer, not " + v.dump());
  const int64_t n = v.get<int64_t>();
  // A value above the int64_t maximum wraps when read into n: 18446744073709551615 becomes -1,
  // which would pass the test below for int16_t. The unsigned comparison catches it first.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(hi)) {
    fail(where, v.dump() + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  }
  if (n < lo || n > hi) {
    fail(where, v.dump() + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  }
  return static_cast<T>(n);
}

// The length must be exactly N, which comes from the type of out. Elements are stored as they are
// checked, so a bad one leaves those before it already changed; the exception then abandons the
// whole description.
template <typename T, size_t N>
void array_of(std::array<T, N>& out, const json& v, const std::string& where) {
  if (!v.is_array() || v.size() != N) {
    fail(where, "must be an array of " + std::to_string(N) + " integers");
  }
  for (size_t i = 0; i < N; ++i)
    out[i] = integer<T>(v[i], where + "[" + std::to_string(i) + "]");
}

// The section's object with its state and flag taken out; rejects unknown keys.
json section_fields(otpimage::image_writer& w, section_id id, const json& v,
                    const std::string& where, const std::set<std::string>& known) {
  // A bare word sets only the state. The empty object returned makes the caller find no fields, so
  // the sample values stay; "valid" makes no call and leaves the writer's state for the section as
  // it was.
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s == "empty") {
      w.state(id, section_state::empty);
    } else if (s == "corrupt") {
      w.state(id, section_state::corrupt);
    } else if (s != "valid") {
      fail(where, "must be an object, \"valid\", \"empty\" or \"corrupt\", not \"" + s + "\"");
    }
    return json::object();
  }
  if (!v.is_object())
    fail(where, "must be an object or a state");
  // A copy, since state and flag are erased from it before the unknown-key check; that is why the
  // callers' sets don't list them.
  json fields = v;
  if (fields.contains("state")) {
    // Recursion lets the state take the same words as a bare section; an error then names, say,
    // lsc.state.
    section_fields(w, id, fields["state"], where + ".state", known);
    fields.erase("state");
  }
  if (fields.contains("flag")) {
    w.flag(id, integer<uint8_t>(fields["flag"], where + ".flag"));
    fields.erase("flag");
  }
  for (const auto& [key, _] : fields.items()) {
    if (!known.count(key))
      fail(where + "." + key, "unknown field");
  }
  return fields;
}

// Hands set the checked value, or does nothing when the key is absent, which keeps the sample
// value. T decides the range: with uint8_t, 255 passes and 256 throws.
template <typename T, typename F>
void field(const json& fields, const char* key, const std::string& where, F&& set) {
  if (fields.contains(key))
    set(integer<T>(fields[key], where + "." + key));
}

}  // namespace

std::vector<uint8_t> image_from_description(const std::string& json_text) {
  json d;
  try {
    d = json::parse(json_text);
  } catch (const json::parse_error& e) {
    throw description_error(std::string("invalid JSON: ") + e.what());
  }
  if (!d.is_object())
    fail("description", "must be a JSON object");
  for (const auto& [key, _] : d.items()) {
    static const std::set<std::string> top = {"size", "module_info", "awb", "af", "lsc", "pdaf"};
    if (!top.count(key))
      fail(key, "unknown section");
  }

  otpimage::otp_values v = otpimage::sample_values();
  otpimage::image_writer w;

  if (d.contains("module_info")) {
    const json f = section_fields(w, section_id::module_info, d["module_info"], "module_info",
                                  {"module_id", "year", "month", "day"});
    auto& m = v.module_info;
    field<uint8_t>(f, "module_id", "module_info", [&](uint8_t x) { m.module_id = x; });
    field<uint8_t>(f, "year", "module_info", [&](uint8_t x) { m.year = x; });
    // Only the byte range is checked, so month 13 can be put into an image; make_report warns of
    // it when the section is valid.
    field<uint8_t>(f, "month", "module_info", [&](uint8_t x) { m.month = x; });
    field<uint8_t>(f, "day", "module_info", [&](uint8_t x) { m.day = x; });
  }
  if (d.contains("awb")) {
    const json f = section_fields(w, section_id::awb, d["awb"], "awb",
                                  {"r_over_g", "b_over_g", "gr_over_gb", "golden_r_over_g",
                                   "golden_b_over_g", "golden_gr_over_gb"});
    auto& a = v.awb;
    field<uint16_t>(f, "r_over_g", "awb", [&](uint16_t x) { a.r_over_g = x; });
    field<uint16_t>(f, "b_over_g", "awb", [&](uint16_t x) { a.b_over_g = x; });
    field<uint16_t>(f, "gr_over_gb", "awb", [&](uint16_t x) { a.gr_over_gb = x; });
    field<uint16_t>(f, "golden_r_over_g", "awb", [&](uint16_t x) { a.golden_r_over_g = x; });
    field<uint16_t>(f, "golden_b_over_g", "awb", [&](uint16_t x) { a.golden_b_over_g = x; });
    field<uint16_t>(f, "golden_gr_over_gb", "awb", [&](uint16_t x) { a.golden_gr_over_gb = x; });
  }
  if (d.contains("af")) {
    const json f = section_fields(w, section_id::af, d["af"], "af", {"infinity", "macro", "start"});
    field<int16_t>(f, "infinity", "af", [&](int16_t x) { v.af.infinity = x; });
    field<int16_t>(f, "macro", "af", [&](int16_t x) { v.af.macro = x; });
    field<int16_t>(f, "start", "af", [&](int16_t x) { v.af.start = x; });
  }
  if (d.contains("lsc")) {
    const json f = section_fields(w, section_id::lsc, d["lsc"], "lsc", {"r", "gr", "gb", "b"});
    // The position in this list is the index into lsc.planes, so the two orders must agree.
    const char* planes[] = {"r", "gr", "gb", "b"};
    for (size_t p = 0; p < 4; ++p) {
      if (f.contains(planes[p])) {
        array_of(v.lsc.planes[p], f[planes[p]], std::string("lsc.") + planes[p]);
      }
    }
  }
  if (d.contains("pdaf")) {
    const json f = section_fields(w, section_id::pdaf, d["pdaf"], "pdaf",
                                  {"version", "map_width", "map_height", "left", "right",
                                   "q_format", "pdccc_width", "pdccc_height", "pdccc"});
    auto& p = v.pdaf;
    field<uint16_t>(f, "version", "pdaf", [&](uint16_t x) { p.version = x; });
    field<uint16_t>(f, "map_width", "pdaf", [&](uint16_t x) { p.map_width = x; });
    field<uint16_t>(f, "map_height", "pdaf", [&](uint16_t x) { p.map_height = x; });
    field<uint16_t>(f, "q_format", "pdaf", [&](uint16_t x) { p.q_format = x; });
    field<uint16_t>(f, "pdccc_width", "pdaf", [&](uint16_t x) { p.pdccc_width = x; });
    field<uint16_t>(f, "pdccc_height", "pdaf", [&](uint16_t x) { p.pdccc_height = x; });
    if (f.contains("left"))
      array_of(p.left, f["left"], "pdaf.left");
    if (f.contains("right"))
      array_of(p.right, f["right"], "pdaf.right");
    if (f.contains("pdccc"))
      array_of(p.pdccc, f["pdccc"], "pdaf.pdccc");
  }

  // States and flags must be on the writer by now, hence the build after all sections.
  const otpimage::image_bytes image = w.values(v).build();
  size_t size = image.size();
  if (d.contains("size")) {
    // Checked last because its upper limit is the length of the built image. Zero is allowed and
    // gives an empty result.
    size = integer<uint16_t>(d["size"], "size");
    if (size > image.size()) {
      fail("size", std::to_string(size) + " is out of range 0.." + std::to_string(image.size()));
    }
  }
  return std::vector<uint8_t>(image.begin(), image.begin() + static_cast<long>(size));
}

}  // namespace otptool
