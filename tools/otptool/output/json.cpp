#include "output/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/names.h"
#include "io/number_text.h"
#include "output/json_writer.h"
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

// The same entry as to_json(r, with_log).dump(), written as it goes.
void single(json_writer& w, float v) {
  if (v == std::trunc(v) && std::fabs(v) < 1e9f)
    w.value(static_cast<int64_t>(v));
  else
    w.number(std::strtod(number_text(v).c_str(), nullptr));
}

// An array of a table's numbers, made in one buffer (a table holds
// hundreds; element by element through the writer cost more than the rest
// of the entry): integers, and floats as single() writes them.
template <typename T>
void array_of(json_writer& w, const T* v, size_t n) {
  std::string text(2 + n * 33, '\0');
  char* at = text.data();
  *at++ = '[';
  for (size_t i = 0; i < n; ++i) {
    if (i > 0)
      *at++ = ',';
    if constexpr (std::is_same_v<T, float>) {
      // single()'s test: a whole value below 1e9 in magnitude, as an integer.
      const float f = v[i];
      const bool small = f > -1e9f && f < 1e9f;
      const int32_t whole = small ? static_cast<int32_t>(f) : 0;
      if (small && static_cast<float>(whole) == f) {
        at = std::to_chars(at, at + 32, whole).ptr;
      } else {
        const double d = std::strtod(number_text(v[i]).c_str(), nullptr);
        if (std::isfinite(d)) {
          at = json_writer::number_chars(at, d);
        } else {
          std::memcpy(at, "null", 4);
          at += 4;
        }
      }
    } else {
      at = std::to_chars(at, at + 32, v[i]).ptr;
    }
  }
  *at++ = ']';
  text.resize(static_cast<size_t>(at - text.data()));
  w.raw(text);
}

void write_calibration(json_writer& w, const entry_record& r) {
  const converted_record& rec = *r.converted;
  w.begin_object();
  if (r.module) {
    const module_info& m = *r.module;
    w.key("module_info").begin_object();
    w.key("module_id").value(m.id).key("year").value(2000 + m.year);
    w.key("month").value(m.month).key("day").value(m.day).key("date").value(date_text(m));
    w.end_object();
  }
  if (r.awb) {
    w.key("awb").begin_object();
    for (size_t i = 0; i < awb_values::count; ++i)
      single(w.key(kAwbNames[i]), r.awb->ratios[i]);
    w.key("codes").begin_object();
    for (size_t i = 0; i < awb_values::count; ++i)
      w.key(kAwbNames[i]).value(r.awb->codes[i]);
    w.end_object();
    single(w.key("record_r_over_g"), rec.r_over_g);
    single(w.key("record_b_over_g"), rec.b_over_g);
    single(w.key("record_gr_over_gb"), rec.gr_over_gb);
    w.key("within_tolerance").value((r.mask & OTP_ERR_AWB_LIMIT) == 0);
    w.end_object();
  }
  if (r.af) {
    w.key("af").begin_object();
    w.key("macro_dac").value(rec.macro_dac).key("infinity_dac").value(rec.infinity_dac);
    w.key("start_dac").value(rec.start_dac);
    w.key("otp").begin_object();
    w.key("macro").value(r.af->macro).key("infinity").value(r.af->infinity);
    w.key("start").value(r.af->start).end_object();
    w.key("range_ok").value((r.mask & OTP_ERR_AF_RANGE) == 0);
    w.end_object();
  }
  if (r.valid(kLsc)) {
    const lsc_mesh_table& t = rec.lsc;
    w.key("lsc").begin_object().key("mesh_size").value(t.mesh_size);
    array_of(w.key("r_gain"), t.r_gain, kPoints);
    array_of(w.key("gr_gain"), t.gr_gain, kPoints);
    array_of(w.key("gb_gain"), t.gb_gain, kPoints);
    array_of(w.key("b_gain"), t.b_gain, kPoints);
    w.end_object();
  }
  if (r.valid(kPdaf)) {
    const pdaf_gain_block& p = rec.pdaf;
    w.key("pdaf").begin_object();
    w.key("VersionNum").value(p.VersionNum).key("OffsetX").value(p.OffsetX);
    w.key("OffsetY").value(p.OffsetY).key("RatioX").value(p.RatioX);
    w.key("RatioY").value(p.RatioY).key("MapWidth").value(p.MapWidth);
    w.key("MapHeight").value(p.MapHeight);
    array_of(w.key("Left_GainMap"), p.Left_GainMap, kPoints);
    array_of(w.key("Right_GainMap"), p.Right_GainMap, kPoints);
    w.key("q_format").value(p.q_format).key("pdccc_width").value(p.pdccc_width);
    w.key("pdccc_height").value(p.pdccc_height);
    array_of(w.key("pdccc_values"), p.pdccc_values, otp_map::pdaf_pdccc_values);
    w.end_object();
  }
  w.end_object();
}

void write_metric(json_writer& w, const metric& m, const std::optional<double>& v) {
  if (!v)
    w.null();
  else if (m.integer)
    w.value(static_cast<int64_t>(*v));
  else
    w.number(*v);
}

void write_metrics(json_writer& w, const metric_values& values) {
  w.begin_object();
  for (size_t s = 0; s < kSectionCount; ++s) {
    if (!values.measured[s])
      continue;
    w.key(section_name(s)).begin_object();
    bool planes = false;
    for (const metric& m : kMetrics)
      planes = planes || (m.section == s && m.per_plane);
    for (size_t p = 0; planes && p < kPlaneNames.size(); ++p) {
      w.key(kPlaneNames[p]).begin_object();
      for (const metric& m : kMetrics) {
        if (m.section == s && m.per_plane)
          write_metric(w.key(m.name), m, values.get(m.id, p));
      }
      w.end_object();
    }
    for (const metric& m : kMetrics) {
      if (m.section == s && !m.per_plane)
        write_metric(w.key(m.name), m, values.get(m.id));
    }
    w.end_object();
  }
  w.end_object();
}

void write_reason(json_writer& w, const section_reason& r) {
  w.begin_object().key("kind").value(to_string(r.what));
  switch (r.what) {
    case section_reason::kind::none:
      break;
    case section_reason::kind::cut_short:
      w.key("image_bytes").value(r.image_bytes).key("needs_first").value(r.needs_first);
      w.key("needs_last").value(r.needs_last);
      break;
    case section_reason::kind::empty:
      w.key("flag_offset").value(r.flag_offset).key("flag").value(r.flag);
      break;
    case section_reason::kind::checksum:
      w.key("first").value(r.sum_first).key("last").value(r.sum_last);
      w.key("computed").value(r.computed).key("stored").value(r.stored);
      break;
  }
  w.end_object();
}

void write_strings(json_writer& w, const std::vector<std::string>& lines) {
  w.begin_array();
  for (const std::string& l : lines)
    w.value(l);
  w.end_array();
}

void write_errors(json_writer& w, uint32_t mask) {
  w.begin_array();
  for (const std::string& n : error_names(mask))
    w.value(n);
  w.end_array();
}

}  // namespace

std::string entry_json_body(const entry_record& r, bool with_log) {
  std::string out;
  out.reserve(r.converted ? 16384 : 1024);
  json_writer w(out);
  w.begin_object().key("file").value(utf8_text(r.file));
  if (!is_utf8(r.file))
    w.key("file_bytes").value(quoted_name(r.file));
  if (r.status == verdict::unreadable) {
    w.key("bytes").null().key("status").value(to_string(r.status));
    w.key("error").value(utf8_text(r.error)).key("error_mask").null().key("errors").null();
    return out;
  }
  w.key("bytes").value(r.bytes).key("status").value(to_string(r.status));
  if (r.judged()) {
    w.key("error_mask").value(r.mask);
    write_errors(w.key("errors"), r.mask);
  } else {
    w.key("error_mask").null().key("errors").null();
  }
  w.key("sections").begin_object();
  for (size_t i = 0; i < kSectionCount; ++i)
    w.key(section_name(i)).value(to_string(r.sections[i]));
  w.end_object();
  w.key("items").begin_object().key("is_wbc").value(r.items.is_wbc);
  w.key("is_afc").value(r.items.is_afc).key("is_lsc").value(r.items.is_lsc).end_object();
  w.key("properties").begin_object();
  for (const auto& [key, value] : r.properties)
    w.key(key).value(value);
  w.end_object();
  w.key("reasons").begin_object();
  for (size_t i = 0; i < kSectionCount; ++i) {
    if (!r.reasons[i].text.empty())
      w.key(section_name(i)).value(r.reasons[i].text);
  }
  w.end_object();
  w.key("reason_data").begin_object();
  for (size_t i = 0; i < kSectionCount; ++i) {
    if (r.reasons[i].what != section_reason::kind::none)
      write_reason(w.key(section_name(i)), r.reasons[i]);
  }
  w.end_object();
  if (with_log)
    write_strings(w.key("log"), r.log);
  write_calibration(w.key("calibration"), r);
  write_metrics(w.key("metrics"), r.metrics);
  return out;
}

std::string entry_json_warnings(const entry_record& r) {
  std::string out = ",\"warnings\":";
  json_writer w(out);
  write_strings(w, r.warning_lines(false));
  return out;
}

std::string entry_json(const entry_record& r, bool with_log) {
  return entry_json_body(r, with_log) + entry_json_warnings(r) + "}";
}

namespace {

class json_document : public lot_printer {
 public:
  explicit json_document(const lot_context& c) : c_(c) {}
  std::string begin() const override {
    const json head = {
        {"tool", c_.tool_version},
        {"plugin", c_.plugin},
        {"plugin_machine", c_.plugin_machine},
        {"log_source", c_.source == log_source::logger_hook ? "logger hook" : "stderr"}};
    std::string text = dump(head);
    text.pop_back();  // the closing brace: the images follow
    return text + ",\n\"images\": [";
  }
  entry_text entry(const entry_record& r, size_t index) const override {
    return {(index > 0 ? ",\n" : "\n") + entry_json_body(r, c_.log), "}"};
  }
  std::string lot_part(const entry_record& r) const override { return entry_json_warnings(r); }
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
          {"yield_pct", t.yield_pct() ? json(*t.yield_pct()) : json(nullptr)},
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
