/*
 * Builds the record of one judged image from its bytes and the plug-in's run, and puts verdicts,
 * error masks and warnings into words. judge_record() takes the verdict from the run's properties
 * and each section's state from the log markers seen. Only then can read_values() decode the
 * image, since it reads valid sections alone, and the metrics are computed last, from the filled
 * record. An input that could not be read gets its record from unreadable_record() instead, with
 * no values in it.
 */
#include "model/entry_record.h"

#include "model/image_fields.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/names.h"
#include "io/printf_string.h"
#include "model/diagnosis.h"
#include "otp/otp_image.h"
#include "otp/otp_map.h"
#include "otp/wbdata.h"
#include "plugin/otp_error.h"
#include "plugin/status_properties.h"

namespace otptool {

namespace {

// How the tool's warnings on what the plug-in does not judge open.
constexpr char kDateWarning[] = "module_info: ";
// warning_kinds() recognises a warning by this opening, so the sentences in read_values() must go
// on starting with the constant.
constexpr char kGoldenWarning[] = "awb: golden ";

// The log lines that tell how a handler found its section, in driver order.
struct marker_texts {
  const char* valid;
  const char* empty;
  const char* corrupt;
};

// The order is a contract: rows follow section_index and each row is valid, empty, corrupt,
// because judge_record() looks for marker `kind` of section i at bit 3 * i + kind. AF, row 3, has
// bits 9, 10 and 11.
const std::array<marker_texts, kSectionCount> kMarkers = {{
    {"Module ID : 0x", "empty module info!", "s5k3m3_failed: module info invalid data"},
    {"AWB : r/g = ", "AWB : empty", "s5k3m3_failed: awb data invalid data"},
    {"s5k3m3_Single_LSC MESH R MATRIX", "s5k3m3_failed LSC : empty",
     "s5k3m3_failed: lsc data invalid data"},
    {"OTP macro=", "AF : empty", "s5k3m3_failed: af data invalid data"},
    {"-------------PDAF GAIN DUMP------------", "pdaf : empty",
     "s5k3m3_failed: pdaf data invalid data"},
}};

// In the order of awb_values' codes, which kAwbNames below follows too: one index stands for the
// same value in all three.
constexpr std::array<uint32_t, awb_values::count> kAwbOffsets = {
    otp_map::awb_r_over_g,        otp_map::awb_b_over_g,        otp_map::awb_gr_over_gb,
    otp_map::awb_golden_r_over_g, otp_map::awb_golden_b_over_g, otp_map::awb_golden_gr_over_gb};

// 64 bits of the bytes, taken eight at a time: each word is mixed in by a
// multiply and a shift, both one-to-one, so that two images whose planes
// differ in one word never share a digest; the tail and the length last. A
// lot of 100,000 modules has no accidental collision to speak of (about 3
// in 10^10).
uint64_t digest(std::span<const uint8_t> bytes) {
  // It has to be odd: multiplying by an odd number modulo 2^64 can be undone, while an even one
  // would make different words collide.
  constexpr uint64_t kOdd = 0x9e3779b97f4a7c15u;
  uint64_t h = 0xcbf29ce484222325u;
  auto mix = [&](uint64_t w) {
    h = (h ^ w) * kOdd;
    // The multiply carries differences only towards the high bits; this brings them back down for
    // the next word.
    h ^= h >> 32;
  };
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t w;
    // Copied rather than read through a cast pointer, as the range may start at any alignment. The
    // word takes the machine's byte order, so digests compare only between machines that share it.
    std::memcpy(&w, bytes.data() + i, sizeof w);
    mix(w);
  }
  // The missing bytes count as zeros, so the bytes 1 and 1, 0 give the same tail; mixing in the
  // length tells them apart.
  uint64_t tail = 0;
  if (i < bytes.size())
    std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  mix(tail);
  mix(bytes.size());
  return h;
}

// `month` must be 1..12, as it indexes the table; the caller checks that first. 2024 gives
// February 29 days, 2100 gives it 28.
unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// Flattened row by row, so a text's place in the list is the bit judge_record() tests for it.
std::vector<std::string> section_markers() {
  std::vector<std::string> texts;
  for (const marker_texts& m : kMarkers)
    texts.insert(texts.end(), {m.valid, m.empty, m.corrupt});
  return texts;
}

const std::array<const char*, awb_values::count> kAwbNames = {
    field_name(otp_map::awb_r_over_g),        field_name(otp_map::awb_b_over_g),
    field_name(otp_map::awb_gr_over_gb),      field_name(otp_map::awb_golden_r_over_g),
    field_name(otp_map::awb_golden_b_over_g), field_name(otp_map::awb_golden_gr_over_gb)};

// Shows the stored numbers even where no such date exists: year 24, month 13, day 5 gives
// "2024-13-05".
std::string date_text(const module_info& m) {
  char date[32];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", 2000 + m.year, m.month, m.day);
  return date;
}

// A name that is none of the three, misspelt or empty, also comes back as unreadable.
verdict verdict_named(std::string_view name) {
  for (verdict v : {verdict::ok, verdict::fail, verdict::rejected}) {
    if (name == to_string(v))
      return v;
  }
  return verdict::unreadable;
}

const char* to_string(verdict v) {
  switch (v) {
    case verdict::ok:
      return "ok";
    case verdict::fail:
      return "fail";
    case verdict::rejected:
      return "rejected";
    case verdict::unreadable:
      return "unreadable";
  }
  return "?";
}

std::vector<std::string> error_names(uint32_t mask) {
  std::vector<std::string> names;
  for (uint32_t bit = 0; bit < otp_error_bit_count; ++bit) {
    if (mask & (1u << bit))
      names.emplace_back(otp_error_bit_names[bit]);
  }
  // Bits the table has no name for are gathered into one last entry, so that a mask never loses
  // them silently.
  if (mask & ~OTP_ERR_ALL) {
    char unknown[32];
    std::snprintf(unknown, sizeof unknown, "unknown bits 0x%x", mask & ~OTP_ERR_ALL);
    names.emplace_back(unknown);
  }
  return names;
}

// The identical-planes line is made here because identical_to is kept apart from `warnings`; it
// always comes last.
std::vector<std::string> entry_record::warning_lines(bool quoted) const {
  std::vector<std::string> lines = warnings;
  if (identical_to)
    lines.push_back("identical lens-shading planes: as in " +
                    (quoted ? quoted_name(*identical_to) : *identical_to));
  return lines;
}

// Needs a record whose `converted` is set, which unreadable_record() leaves empty. The cells of a
// section that is not valid are 0, whatever the host's record holds there.
calibration_maps maps_of(const entry_record& r) {
  calibration_maps m;
  const converted_record& c = *r.converted;
  m.lsc = r.valid(kLsc);
  m.pdaf = r.valid(kPdaf);
  const float* lsc[] = {c.lsc.r_gain, c.lsc.gr_gain, c.lsc.gb_gain, c.lsc.b_gain};
  const uint16_t* pdaf[] = {c.pdaf.Left_GainMap, c.pdaf.Right_GainMap};
  for (size_t k = 0; k < calibration_maps::kCells; ++k) {
    for (size_t p = 0; p < 4; ++p)
      m.cells[p][k] = m.lsc ? lsc[p][k] : 0.0f;
    for (size_t p = 0; p < 2; ++p)
      m.cells[4 + p][k] = m.pdaf ? static_cast<float>(pdaf[p][k]) : 0.0f;
  }
  return m;
}

std::vector<const char*> entry_record::warning_kinds() const {
  // The tool's own sentences tell their kind by how they open; a limit's
  // ("lsc.falloff_pct R 31 is outside [40, 85]") by opening otherwise.
  bool beyond = false, date = false, golden = false, wrote = false;
  // Whatever has no known opening counts as beyond a limit, so a new kind of warning needs its own
  // test here.
  for (const std::string& w : warnings) {
    if (w.starts_with(kDateWarning))
      date = true;
    else if (w.starts_with(kGoldenWarning))
      golden = true;
    else if (w.starts_with(kImageWriteWarning))
      wrote = true;
    else
      beyond = true;
  }
  std::vector<const char*> kinds;
  // Each kind is listed once however many warnings are of it, and in this fixed order.
  for (auto [on, kind] : {std::pair{beyond, "beyond a limit"},
                          std::pair{identical_to.has_value(), "identical calibration"},
                          std::pair{date, "impossible date"}, std::pair{golden, "golden code 0"},
                          std::pair{wrote, "wrote into its image"}}) {
    if (on)
      kinds.push_back(kind);
  }
  return kinds;
}

entry_record unreadable_record(std::string file, std::string error) {
  entry_record r;
  r.file = std::move(file);
  r.status = verdict::unreadable;
  r.error = std::move(error);
  r.sections.fill(section_state::not_run);
  return r;
}

namespace {

// The values of each valid section, read from the image as the handlers
// read them, and what they hold that the plug-in does not judge.
void read_values(entry_record& r, std::span<const uint8_t> bytes) {
  const otp_image image(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (r.valid(kModuleInfo)) {
    r.module = module_info{image.u8(otp_map::module_id), image.u8(otp_map::year),
                           image.u8(otp_map::month), image.u8(otp_map::day)};
    const module_info& m = *r.module;
    if (m.month < 1 || m.month > 12)
      r.warnings.push_back(std::string(kDateWarning) + ("month " + std::to_string(m.month)) +
                           " is not 1..12");
    // The calendar test runs only when day and month are both in range, so one fault is not told
    // twice: 30 February gives "does not exist", while month 13 with day 5 gives the month's
    // warning alone.
    if (m.day < 1 || m.day > 31)
      r.warnings.push_back(std::string(kDateWarning) + ("day " + std::to_string(m.day)) +
                           " is not 1..31");
    else if (m.month >= 1 && m.month <= 12 && m.day > days_in_month(2000 + m.year, m.month))
      r.warnings.push_back(
          std::string(kDateWarning) +
          printf_string("date %04u-%02u-%02u does not exist", 2000 + m.year, m.month, m.day));
  }
  if (r.valid(kAwb)) {
    awb_values a;
    for (size_t i = 0; i < awb_values::count; ++i) {
      a.codes[i] = image.be16(kAwbOffsets[i]);
      a.ratios[i] = awb_decode_ratio(a.codes[i]);
    }
    r.awb = a;
    // A golden code of 0 decodes below 0, which turns the plug-in's
    // tolerance test of that ratio around: no module can fail it.
    for (auto [golden, ratio] : {std::pair{awb_values::golden_r_over_g, "r/g"},
                                 std::pair{awb_values::golden_b_over_g, "b/g"}}) {
      if (a.codes[golden] == 0) {
        r.warnings.push_back(std::string(kGoldenWarning) + ratio + " code is 0, so the plug-in's " +
                             ratio + " tolerance test cannot fail");
      }
    }
  }
  if (r.valid(kAf)) {
    auto position = [&](uint32_t at) {
      // The stored 16 bits are signed: 0xfff6 is -10, where a plain widening would give 65526.
      return static_cast<int>(static_cast<int16_t>(image.be16(at)));
    };
    r.af = af_codes{position(otp_map::af_macro), position(otp_map::af_infinity),
                    position(otp_map::af_start)};
  }
  // Taken of a valid section only, so that modules with blank or corrupt planes are not matched
  // with one another.
  if (r.valid(kLsc))
    r.digests.lsc = digest(image.range(otp_map::lsc.first, otp_map::lsc.last));
}

}  // namespace

entry_record judge_record(std::string file, std::span<const uint8_t> bytes,
                          const session_result& run, bool metrics) {
  entry_record r;
  r.file = std::move(file);
  r.bytes = bytes.size();
  // The status property decides first: a run that set none is a rejection, "ok" is ok, and any
  // other text is a fail.
  const auto status = run.properties.find(otp_status_key);
  if (status == run.properties.end()) {
    r.status = verdict::rejected;
  } else {
    r.status = status->second == "ok" ? verdict::ok : verdict::fail;
    const auto value = run.properties.find(otp_status_value_key);
    // The mask is written in decimal: "5" sets bits 0 and 2. Text without a number gives 0.
    if (r.status != verdict::ok && value != run.properties.end())
      r.mask = static_cast<uint32_t>(std::strtoul(value->second.c_str(), nullptr, 10));
  }

  for (size_t i = 0; i < kSectionCount; ++i) {
    const otp_map::section& s = section_of(static_cast<section_index>(i));
    auto has = [&](size_t kind) { return (run.markers_seen >> (3 * i + kind) & 1) != 0; };
    section_state state = section_state::not_run;
    // The order settles which marker wins when several were seen: valid, then corrupt, then empty.
    // A section without a marker stays not_run.
    if (has(0)) {
      state = section_state::valid;
    } else if (has(2)) {
      state = section_state::corrupt;
    } else if (has(1)) {
      // The handler's "empty" line does not tell a short image from an unwritten section, so the
      // size decides: 1500 bytes cannot hold a section that runs to 1875, which is then cut short.
      state = bytes.size() < s.end() ? section_state::cut_short : section_state::empty;
    }
    r.sections[i] = state;
    // The state comes from the run, the reason from a separate look at the image's bytes.
    if (state != section_state::valid)
      r.reasons[i] = judge_image_section(bytes, s).reason;
  }

  read_values(r, bytes);

  if (const std::string wrote = image_write_finding(bytes, run); !wrote.empty())
    r.warnings.push_back(wrote);
  r.log = run.log;
  r.log_origins = run.log_origins;
  r.output = run.output;
  r.properties = run.properties;
  r.items = run.items;
  // The run must carry a record: it is dereferenced unchecked, also for a rejected image.
  const eeprom_ctrl& rec = *run.record;
  r.converted =
      converted_record{rec.r_over_g[0],  rec.b_over_g[0], rec.gr_over_gb,    rec.macro_dac,
                       rec.infinity_dac, rec.start_dac,   rec.lsc_tables[0], rec.pdaf};
  // compute_metrics() reads the record itself, so the decoded values and `converted` have to be in
  // place by now.
  if (metrics)
    r.metrics = compute_metrics(r);
  return r;
}

entry_record judge_record(std::string file, std::span<const uint8_t> bytes, session_result&& run,
                          bool metrics) {
  // Taken out before the call so that the lines are not copied. `run` has a name and so binds to
  // the const overload above, not to this one again; the log is put back once the record is made.
  std::vector<std::string> log = std::move(run.log);  // the rest reads no line
  entry_record r = judge_record(std::move(file), bytes, run, metrics);
  r.log = std::move(log);
  return r;
}

}  // namespace otptool
