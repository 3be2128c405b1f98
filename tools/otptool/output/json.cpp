#include "output/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "io/names.h"
#include "io/number_text.h"
#include "output/printer.h"
#include "plugin/otp_error.h"

namespace otptool {

namespace {

using json = nlohmann::ordered_json;

constexpr size_t kPoints = otp_map::mesh_points;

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

json calibration(const entry_record& r) {
  const converted_record& rec = *r.converted;
  json cal = json::object();
  if (r.module) {
    const module_info& m = *r.module;
    cal["module_info"] = {{"module_id", m.id},
                          {"year", 2000 + m.year},
                          {"month", m.month},
                          {"day", m.day},
                          {"date", date_text(m)}};
  }
  if (r.awb) {
    json awb = json::object();
    for (size_t i = 0; i < awb_values::count; ++i)
      awb[kAwbNames[i]] = json_single(r.awb->ratios[i]);
    json codes = json::object();
    for (size_t i = 0; i < awb_values::count; ++i)
      codes[kAwbNames[i]] = r.awb->codes[i];
    awb["codes"] = codes;
    awb["record_r_over_g"] = json_single(rec.r_over_g);
    awb["record_b_over_g"] = json_single(rec.b_over_g);
    awb["record_gr_over_gb"] = json_single(rec.gr_over_gb);
    awb["within_tolerance"] = (r.mask & OTP_ERR_AWB_LIMIT) == 0;
    cal["awb"] = awb;
  }
  if (r.af) {
    cal["af"] = {
        {"macro_dac", rec.macro_dac},
        {"infinity_dac", rec.infinity_dac},
        {"start_dac", rec.start_dac},
        {"otp", {{"macro", r.af->macro}, {"infinity", r.af->infinity}, {"start", r.af->start}}},
        {"range_ok", (r.mask & OTP_ERR_AF_RANGE) == 0}};
  }
  if (r.valid(kLsc)) {
    const lsc_mesh_table& t = rec.lsc;
    cal["lsc"] = {{"mesh_size", t.mesh_size},
                  {"r_gain", singles(t.r_gain, kPoints)},
                  {"gr_gain", singles(t.gr_gain, kPoints)},
                  {"gb_gain", singles(t.gb_gain, kPoints)},
                  {"b_gain", singles(t.b_gain, kPoints)}};
  }
  if (r.valid(kPdaf)) {
    const pdaf_gain_block& p = rec.pdaf;
    cal["pdaf"] = {{"VersionNum", p.VersionNum},
                   {"OffsetX", p.OffsetX},
                   {"OffsetY", p.OffsetY},
                   {"RatioX", p.RatioX},
                   {"RatioY", p.RatioY},
                   {"MapWidth", p.MapWidth},
                   {"MapHeight", p.MapHeight},
                   {"Left_GainMap", values(p.Left_GainMap, kPoints)},
                   {"Right_GainMap", values(p.Right_GainMap, kPoints)},
                   {"q_format", p.q_format},
                   {"pdccc_width", p.pdccc_width},
                   {"pdccc_height", p.pdccc_height},
                   {"pdccc_values", values(p.pdccc_values, otp_map::pdaf_pdccc_values)}};
  }
  return cal;
}

json metric_json(const metric& m, const std::optional<double>& v) {
  if (!v)
    return nullptr;
  return m.integer ? json(static_cast<int64_t>(*v)) : json(*v);
}

// Each measured section's object: the per-plane metrics under each plane's
// key, then the others, in the table's order.
json metrics(const metric_values& values) {
  json out = json::object();
  for (size_t s = 0; s < kSectionCount; ++s) {
    if (!values.measured[s])
      continue;
    json group = json::object();
    for (size_t p = 0; p < kPlaneNames.size(); ++p) {
      for (const metric& m : kMetrics) {
        if (m.section == s && m.per_plane)
          group[kPlaneNames[p]][m.name] = metric_json(m, values.get(m.id, p));
      }
    }
    for (const metric& m : kMetrics) {
      if (m.section == s && !m.per_plane)
        group[m.name] = metric_json(m, values.get(m.id));
    }
    out[section_name(s)] = group;
  }
  return out;
}

class json_document : public lot_printer {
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
  std::string entry(const entry_record& r, size_t index) const override {
    return (index > 0 ? ",\n" : "\n") + dump(to_json(r, c_.log));
  }
  std::string end(const lot_totals& t) const override {
    return "\n],\n\"total\": " + dump(to_json(t)) + "}\n";
  }

 private:
  lot_context c_;
};

}  // namespace

json json_single(float v) {
  if (v == std::trunc(v) && std::fabs(v) < 1e9f)
    return static_cast<int64_t>(v);
  return std::strtod(number_text(v).c_str(), nullptr);
}

std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

json to_json(const lot_totals& t) {
  json groups = json::array();
  for (const named_group& g : t.identical) {
    json files = json::array();
    for (const std::string& f : g.files)
      files.push_back(utf8_text(f));
    groups.push_back({{"calibration", g.calibration}, {"files", files}});
  }
  json capability = json::array();
  for (const capability_row& c : t.capability) {
    auto maybe = [](const std::optional<double>& v) { return v ? json(*v) : json(nullptr); };
    capability.push_back({{"metric", c.metric},
                          {"plane", c.plane.empty() ? json(nullptr) : json(c.plane)},
                          {"lower", maybe(c.lower)},
                          {"upper", c.upper},
                          {"modules", c.modules},
                          {"not_computed", c.not_computed},
                          {"mean", maybe(c.mean)},
                          {"sd", maybe(c.sd)},
                          {"cp", maybe(c.cp)},
                          {"cpk", maybe(c.cpk)},
                          {"below", c.lower ? json(c.below) : json(nullptr)},
                          {"above", c.above}});
  }
  return {{"entries", t.entries},
          {"images", t.images()},
          {"ok", t.ok},
          {"fail", t.fail},
          {"rejected", t.rejected},
          {"unreadable", t.unreadable},
          {"warned", t.warned},
          {"identical_calibration", groups},
          {"capability", capability}};
}

json reason_json(const section_reason& r) {
  switch (r.what) {
    case section_reason::kind::none:
      return nullptr;
    case section_reason::kind::cut_short:
      return {{"kind", to_string(r.what)},
              {"image_bytes", r.image_bytes},
              {"needs_first", r.needs_first},
              {"needs_last", r.needs_last}};
    case section_reason::kind::empty:
      return {{"kind", to_string(r.what)}, {"flag_offset", r.flag_offset}, {"flag", r.flag}};
    case section_reason::kind::checksum:
      return {{"kind", to_string(r.what)},
              {"first", r.sum_first},
              {"last", r.sum_last},
              {"computed", r.computed},
              {"stored", r.stored}};
  }
  return nullptr;
}

json to_json(const entry_record& r, bool with_log) {
  json j;
  j["file"] = utf8_text(r.file);
  if (!is_utf8(r.file))
    j["file_bytes"] = quoted_name(r.file);  // the name's bytes, escaped as the text output shows it
  if (r.status == verdict::unreadable) {
    j["bytes"] = nullptr;
    j["status"] = to_string(r.status);
    j["error"] = utf8_text(r.error);
    j["error_mask"] = nullptr;
    j["errors"] = nullptr;
    j["warnings"] = r.warning_lines(false);
    return j;
  }
  j["bytes"] = r.bytes;
  j["status"] = to_string(r.status);
  // A rejected image has no verdict, so no mask: null, never a clean 0.
  j["error_mask"] = r.judged() ? json(r.mask) : json(nullptr);
  j["errors"] = r.judged() ? json(error_names(r.mask)) : json(nullptr);
  json sections = json::object();
  for (size_t i = 0; i < kSectionCount; ++i)
    sections[section_name(i)] = to_string(r.sections[i]);
  j["sections"] = sections;
  j["items"] = {{"is_wbc", r.items.is_wbc}, {"is_afc", r.items.is_afc}, {"is_lsc", r.items.is_lsc}};
  j["properties"] = json::object();
  for (const auto& [key, value] : r.properties)
    j["properties"][key] = value;
  json reasons = json::object();
  for (size_t i = 0; i < kSectionCount; ++i) {
    if (!r.reasons[i].text.empty())
      reasons[section_name(i)] = r.reasons[i].text;
  }
  j["reasons"] = reasons;
  json reason_data = json::object();
  for (size_t i = 0; i < kSectionCount; ++i) {
    if (r.reasons[i].what != section_reason::kind::none)
      reason_data[section_name(i)] = reason_json(r.reasons[i]);
  }
  j["reason_data"] = reason_data;
  if (with_log)
    j["log"] = r.log;
  j["calibration"] = calibration(r);
  j["metrics"] = metrics(r.metrics);
  j["warnings"] = r.warning_lines(false);
  return j;
}

std::unique_ptr<lot_printer> json_printer(const lot_context& c) {
  return std::make_unique<json_document>(c);
}

}  // namespace otptool
