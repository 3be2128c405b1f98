/*
 * Writes a lot as one JSON document in pieces that are valid JSON only when joined in order:
 * begin() opens the outer object and its images array, entry() gives one image, end() closes both
 * and adds the totals. Each image is built as an ordered_json, so its keys appear in the order
 * they are inserted, then dumped and cut before its closing brace, so that its warnings can go
 * between head and tail. json_entry, to_json and dump are shared with the JSON Lines output, which
 * frames the same entries differently.
 */
#include "tools/otptool/json_output.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/otptool/names.h"

namespace otptool {

namespace {

using json = nlohmann::ordered_json;

json singles(const float* v, size_t n) {
  json a = json::array();
  for (size_t i = 0; i < n; ++i)
    a.push_back(json_single(v[i]));
  return a;
}

template <typename T>
std::vector<T> values(const T* v, size_t n) {
  return std::vector<T>(v, v + n);
}

// Dereferences r.run.record before looking at any section, so the caller must have one even when
// no section is valid. A section without usable data is left out rather than written as null.
json calibration(const image_report& r) {
  const eeprom_ctrl& rec = *r.run.record;
  json cal = json::object();
  if (r.module) {
    const module_info& m = *r.module;
    // A module with year 24, month 3 and day 7 gives the date "2024-03-07".
    char date[32];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", 2000 + m.year, m.month, m.day);
    cal["module_info"] = {{"module_id", m.id},
                          {"year", 2000 + m.year},
                          {"month", m.month},
                          {"day", m.day},
                          {"date", date}};
  }
  if (r.awb) {
    json awb = json::object();
    for (size_t i = 0; i < awb_values::count; ++i)
      awb[kAwbNames[i]] = json_single(r.awb->ratios[i]);
    json codes = json::object();
    for (size_t i = 0; i < awb_values::count; ++i)
      codes[kAwbNames[i]] = r.awb->codes[i];
    awb["codes"] = codes;
    awb["record_r_over_g"] = json_single(rec.r_over_g[0]);
    awb["record_b_over_g"] = json_single(rec.b_over_g[0]);
    awb["record_gr_over_gb"] = json_single(rec.gr_over_gb);
    // A set bit in the mask means the check failed: a mask of 0x14 makes this false and range_ok
    // below false too.
    awb["within_tolerance"] = (r.mask & 0x04) == 0;
    cal["awb"] = awb;
  }
  if (r.af) {
    cal["af"] = {
        {"macro_dac", rec.macro_dac},
        {"infinity_dac", rec.infinity_dac},
        {"start_dac", rec.start_dac},
        {"otp", {{"macro", r.af->macro}, {"infinity", r.af->infinity}, {"start", r.af->start}}},
        {"range_ok", (r.mask & 0x10) == 0}};
  }
  if (r.valid(kLsc)) {
    const lsc_mesh_table& t = rec.lsc_tables[0];
    cal["lsc"] = {{"mesh_size", t.mesh_size},
                  {"r_gain", singles(t.r_gain, LSC_MESH_POINTS)},
                  {"gr_gain", singles(t.gr_gain, LSC_MESH_POINTS)},
                  {"gb_gain", singles(t.gb_gain, LSC_MESH_POINTS)},
                  {"b_gain", singles(t.b_gain, LSC_MESH_POINTS)}};
  }
  if (r.valid(kPdaf)) {
    const pdaf_gain_block& p = rec.pdaf;
    // The lengths are spelled out since values() gets a bare pointer; they must not exceed the
    // sizes of the arrays.
    cal["pdaf"] = {{"VersionNum", p.VersionNum},
                   {"OffsetX", p.OffsetX},
                   {"OffsetY", p.OffsetY},
                   {"RatioX", p.RatioX},
                   {"RatioY", p.RatioY},
                   {"MapWidth", p.MapWidth},
                   {"MapHeight", p.MapHeight},
                   {"Left_GainMap", values(p.Left_GainMap, 221)},
                   {"Right_GainMap", values(p.Right_GainMap, 221)},
                   {"q_format", p.q_format},
                   {"pdccc_width", p.pdccc_width},
                   {"pdccc_height", p.pdccc_height},
                   {"pdccc_values", values(p.pdccc_values, 48)}};
  }
  return cal;
}

json optional_number(const std::optional<double>& v) {
  return v ? json(*v) : json(nullptr);
}

// A group that was not measured has no key at all, while within pdaf a missing ratio stays as a
// null.
json metrics(const image_metrics& m) {
  json out = json::object();
  if (m.awb) {
    out["awb"] = {{"r_over_g_deviation_pct", m.awb->r_over_g_deviation_pct},
                  {"b_over_g_deviation_pct", m.awb->b_over_g_deviation_pct},
                  {"gr_over_gb_deviation_pct", m.awb->gr_over_gb_deviation_pct}};
  }
  if (m.lsc) {
    json lsc = json::object();
    // p indexes both the planes and kPlaneNames, so the two must keep the same order.
    for (size_t p = 0; p < 4; ++p) {
      const plane_metrics& pm = m.lsc->planes[p];
      lsc[kPlaneNames[p]] = {{"centre", pm.centre},
                             {"corner_mean", pm.corner_mean},
                             {"falloff_pct", pm.falloff_pct},
                             {"corner_spread_pct", pm.corner_spread_pct}};
    }
    lsc["colour_shading_r_pct"] = m.lsc->colour_shading_r_pct;
    lsc["colour_shading_b_pct"] = m.lsc->colour_shading_b_pct;
    lsc["colour_shading_pct"] = m.lsc->colour_shading_pct;
    out["lsc"] = lsc;
  }
  if (m.af) {
    out["af"] = {{"macro", m.af->macro},
                 {"infinity", m.af->infinity},
                 {"start", m.af->start},
                 {"distance", m.af->distance},
                 {"record_macro", m.af->record_macro},
                 {"record_infinity", m.af->record_infinity},
                 {"record_start", m.af->record_start}};
  }
  if (m.pdaf) {
    out["pdaf"] = {{"centre_ratio", optional_number(m.pdaf->centre_ratio)},
                   {"min_ratio", optional_number(m.pdaf->min_ratio)},
                   {"max_ratio", optional_number(m.pdaf->max_ratio)}};
  }
  return out;
}

class json_document : public lot_output {
 public:
  explicit json_document(const lot_context& c) : c_(c) {}
  std::string begin() const override {
    const json head = {
        {"tool", c_.tool_version},
        {"plugin", c_.plugin},
        {"log_source", c_.source == log_source::logger_hook ? "logger hook" : "stderr"}};
    std::string text = dump(head);
    text.pop_back();  // the closing brace: the images follow
    return text + ",\n\"images\": [";
  }
  entry_piece entry(const image_report& r, size_t index) const override {
    entry_piece p = json_entry(r, c_.log, c_.lean);
    // The comma goes before each entry but the first, so the array never ends in one; the first
    // entry must come with index 0.
    p.head.insert(0, index > 0 ? ",\n" : "\n");
    return p;
  }
  std::string warnings(const std::vector<std::string>& w) const override { return dump(json(w)); }
  std::string end(const lot_totals& t) const override {
    return "\n],\n\"total\": " + dump(to_json(t)) + "}\n";
  }

 private:
  lot_context c_;
};

}  // namespace

json json_single(float v) {
  // Whole values print as integers, 3.0f as 3. The bound keeps infinities and values too large for
  // the cast out.
  if (v == std::trunc(v) && std::fabs(v) < 1e9f)
    return static_cast<int64_t>(v);
  // Parsing the shortest float decimal gives the double nearest to it: 0.1f prints as 0.1, where
  // widening it directly would print 0.10000000149011612.
  return std::strtod(number_text(v).c_str(), nullptr);
}

std::string dump(const json& j) {
  // Indent -1 keeps the text on one line, as JSON Lines needs, and the replace handler turns
  // invalid UTF-8 into U+FFFD where the default would throw.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

json to_json(const lot_totals& t) {
  // Declared as an array so that a lot without identical files writes [] and not null.
  json groups = json::array();
  for (const named_group& g : t.identical) {
    json files = json::array();
    for (const std::string& f : g.files)
      files.push_back(utf8_text(f));
    groups.push_back({{"calibration", g.calibration}, {"files", files}});
  }
  return {{"entries", t.entries}, {"images", t.images()},           {"ok", t.ok},
          {"fail", t.fail},       {"rejected", t.rejected},         {"unreadable", t.unreadable},
          {"warned", t.warned},   {"identical_calibration", groups}};
}

entry_piece json_entry(const image_report& r, bool with_log, bool lean) {
  std::string head = dump(to_json(r, with_log, lean));
  head.pop_back();  // the closing brace: the warnings come last
  // The object holds at least "file", so the comma after the cut text is valid. The caller puts a
  // warnings array between head and tail.
  return {head + ",\"warnings\":", "}"};
}

json to_json(const image_report& r, bool with_log, bool lean) {
  json j;
  j["file"] = utf8_text(r.file);
  // An unreadable entry ends early, without the sections, reasons, calibration or metrics keys, so
  // readers of the output must check status first.
  if (r.status == "unreadable") {
    j["bytes"] = nullptr;
    j["status"] = r.status;
    j["error"] = utf8_text(r.error);
    j["error_mask"] = nullptr;
    j["errors"] = nullptr;
    return j;
  }
  j["bytes"] = r.bytes;
  j["status"] = r.status;
  // A rejected image has no verdict, so no mask: null, never a clean 0.
  j["error_mask"] = r.judged() ? json(r.mask) : json(nullptr);
  j["errors"] = r.judged() ? json(r.errors) : json(nullptr);
  json sections = json::object();
  for (size_t i = 0; i < kSectionCount; ++i)
    sections[kSectionNames[i]] = to_string(r.sections[i]);
  j["sections"] = sections;
  j["items"] = {{"is_wbc", r.run.items.is_wbc},
                {"is_afc", r.run.items.is_afc},
                {"is_lsc", r.run.items.is_lsc}};
  // Set first so that an image without properties still has {} here.
  j["properties"] = json::object();
  for (const auto& [key, value] : r.run.properties)
    j["properties"][key] = value;
  json reasons = json::object();
  for (size_t i = 0; i < kSectionCount; ++i) {
    if (!r.reasons[i].empty())
      reasons[kSectionNames[i]] = r.reasons[i];
  }
  j["reasons"] = reasons;
  if (with_log)
    j["log"] = r.run.log;
  if (!lean)
    j["calibration"] = calibration(r);
  j["metrics"] = metrics(r.metrics);
  return j;
}

std::unique_ptr<lot_output> json_output(const lot_context& c) {
  return std::make_unique<json_document>(c);
}

}  // namespace otptool
