#include "tools/otptool/image_report.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "otp/otp_map.h"

namespace otptool {

namespace {

struct section_markers {
  const char* valid;
  const char* empty;
  const char* corrupt;
  uint32_t end;  // bytes the image needs to hold the whole section
};

// Driver order, as kSectionNames.
const std::array<section_markers, kSectionCount> kMarkers = {{
    {"Module ID : 0x", "empty module info!", "s5k3m3_failed: module info invalid data",
     otp_map::module_info.end()},
    {"AWB : r/g = ", "AWB : empty", "s5k3m3_failed: awb data invalid data", otp_map::awb.end()},
    {"s5k3m3_Single_LSC MESH R MATRIX", "s5k3m3_failed LSC : empty",
     "s5k3m3_failed: lsc data invalid data", otp_map::lsc.end()},
    {"OTP macro=", "AF : empty", "s5k3m3_failed: af data invalid data", otp_map::af.end()},
    {"-------------PDAF GAIN DUMP------------", "pdaf : empty",
     "s5k3m3_failed: pdaf data invalid data", otp_map::pdaf.end()},
}};

constexpr std::array<const char*, 7> kBitNames = {
    "OTP_ERR_MODULE_INFO", "OTP_ERR_AWB",  "OTP_ERR_AWB_LIMIT", "OTP_ERR_AF",
    "OTP_ERR_AF_RANGE",    "OTP_ERR_PDAF", "OTP_ERR_LSC"};

// The text after `marker` in the first line that holds it.
std::optional<std::string> after(const std::vector<std::string>& log, const std::string& marker) {
  for (const std::string& l : log) {
    const size_t at = l.find(marker);
    if (at != std::string::npos)
      return l.substr(at + marker.size());
  }
  return std::nullopt;
}

bool has(const std::vector<std::string>& log, const std::string& marker) {
  return after(log, marker).has_value();
}

double logged_ratio(const std::vector<std::string>& log, const char* marker) {
  const auto text = after(log, marker);
  return text ? std::strtod(text->c_str(), nullptr) : 0.0;
}

template <typename T>
std::pair<T, T> extremes(const T* v, size_t n) {
  const auto [lo, hi] = std::minmax_element(v, v + n);
  return {*lo, *hi};
}

std::string fmt(const char* format, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

}  // namespace

const std::array<const char*, kSectionCount> kSectionNames = {"module_info", "awb", "lsc", "af",
                                                              "pdaf"};

const char* to_string(section_state s) {
  switch (s) {
    case section_state::valid:
      return "valid";
    case section_state::empty:
      return "empty";
    case section_state::corrupt:
      return "corrupt";
    case section_state::cut_short:
      return "cut short";
    case section_state::not_run:
      return "not run";
  }
  return "?";
}

std::vector<std::string> error_names(uint32_t mask) {
  std::vector<std::string> names;
  for (size_t bit = 0; bit < kBitNames.size(); ++bit) {
    if (mask & (1u << bit))
      names.emplace_back(kBitNames[bit]);
  }
  if (mask & ~0x7Fu)
    names.emplace_back(fmt("unknown bits 0x%x", mask & ~0x7Fu));
  return names;
}

image_report make_report(std::string file, size_t bytes, session_result run) {
  image_report r;
  r.file = std::move(file);
  r.bytes = bytes;
  const auto status = run.properties.find(kStatusKey);
  if (status == run.properties.end()) {
    r.status = "rejected";
  } else {
    r.status = status->second;
    const auto value = run.properties.find(kStatusValueKey);
    if (r.status != "ok" && value != run.properties.end()) {
      r.mask = static_cast<uint32_t>(std::strtoul(value->second.c_str(), nullptr, 10));
    }
  }
  r.errors = error_names(r.mask);

  const auto& log = run.log;
  for (size_t i = 0; i < kSectionCount; ++i) {
    const section_markers& m = kMarkers[i];
    section_state s = section_state::not_run;
    if (has(log, m.valid)) {
      s = section_state::valid;
    } else if (has(log, m.corrupt)) {
      s = section_state::corrupt;
    } else if (has(log, m.empty)) {
      s = bytes < m.end ? section_state::cut_short : section_state::empty;
    }
    r.sections[i] = s;
  }

  if (r.sections[kModuleInfo] == section_state::valid) {
    module_info mi{};
    const auto id = after(log, "Module ID : 0x");
    const auto date = after(log, "Y/M/D : 20");
    if (id)
      mi.id = static_cast<unsigned>(std::strtoul(id->c_str(), nullptr, 16));
    if (date)
      std::sscanf(date->c_str(), "%u/%u/%u", &mi.year, &mi.month, &mi.day);
    r.module = mi;
  }
  if (r.sections[kAwb] == section_state::valid) {
    r.awb = awb_ratios{
        logged_ratio(log, "AWB : r/g = "),        logged_ratio(log, "AWB : b/g = "),
        logged_ratio(log, "AWB : gr/gb = "),      logged_ratio(log, "AWB : golden r/g = "),
        logged_ratio(log, "AWB : golden b/g = "), logged_ratio(log, "AWB : golden gr/gb = ")};
  }
  if (r.sections[kAf] == section_state::valid) {
    af_codes af{};
    if (const auto text = after(log, "OTP macro=")) {
      std::sscanf(text->c_str(), "%d, infinity=%d, start_dac=%d", &af.macro, &af.infinity,
                  &af.start);
    }
    r.af = af;
  }
  r.run = std::move(run);
  return r;
}

std::string summary_line(const image_report& r) {
  std::string line = r.file + ": " + r.status;
  if (r.status == "fail")
    line += fmt(" 0x%02x", r.mask);
  line += fmt(", %zu bytes", r.bytes);
  for (size_t i = 0; i < kSectionCount; ++i) {
    if (r.sections[i] != section_state::valid) {
      line += std::string(", ") + kSectionNames[i] + " " + to_string(r.sections[i]);
    }
  }
  return line;
}

std::string summary_text(const image_report& r) {
  std::ostringstream out;
  const eeprom_ctrl& rec = *r.run.record;
  out << r.file << ", " << r.bytes << " bytes: " << r.status << fmt(" (mask 0x%02x", r.mask);
  for (const auto& e : r.errors)
    out << " " << e;
  out << ")\n";
  for (size_t i = 0; i < kSectionCount; ++i) {
    out << fmt("  %-12s %-10s", kSectionNames[i], to_string(r.sections[i]));
    if (r.sections[i] != section_state::valid) {
      out << "\n";
      continue;
    }
    switch (i) {
      case kModuleInfo:
        out << fmt("id 0x%x, date 20%u/%u/%u", r.module->id, r.module->year, r.module->month,
                   r.module->day);
        break;
      case kAwb:
        out << fmt("r/g %.6f b/g %.6f gr/gb %.6f; golden %.6f %.6f %.6f; %s", r.awb->r_over_g,
                   r.awb->b_over_g, r.awb->gr_over_gb, r.awb->golden_r_over_g,
                   r.awb->golden_b_over_g, r.awb->golden_gr_over_gb,
                   (r.mask & 0x04) ? "OUT OF TOLERANCE" : "within tolerance");
        break;
      case kLsc: {
        const lsc_mesh_table& t = rec.lsc_tables[0];
        const float* planes[] = {t.r_gain, t.gr_gain, t.gb_gain, t.b_gain};
        const char* names[] = {"R", "Gr", "Gb", "B"};
        for (size_t p = 0; p < 4; ++p) {
          const auto [lo, hi] = extremes(planes[p], LSC_MESH_POINTS);
          out << fmt("%s%s %g..%g centre %g", p ? "; " : "", names[p], lo, hi,
                     planes[p][LSC_MESH_POINTS / 2]);
        }
        break;
      }
      case kAf:
        out << fmt("otp macro %d infinity %d start %d -> record macro %d infinity %d start %d%s",
                   r.af->macro, r.af->infinity, r.af->start, rec.macro_dac, rec.infinity_dac,
                   rec.start_dac, (r.mask & 0x10) ? "; OUT OF RANGE" : "");
        break;
      case kPdaf: {
        const pdaf_gain_block& p = rec.pdaf;
        const auto [llo, lhi] = extremes(p.Left_GainMap, 221);
        const auto [rlo, rhi] = extremes(p.Right_GainMap, 221);
        const auto [clo, chi] = extremes(p.pdccc_values, 48);
        out << fmt("version %u map %ux%u left %u..%u right %u..%u; pdccc q%u %ux%u %d..%d",
                   p.VersionNum, p.MapWidth, p.MapHeight, llo, lhi, rlo, rhi, p.q_format,
                   p.pdccc_width, p.pdccc_height, clo, chi);
        break;
      }
    }
    out << "\n";
  }
  const item_words& it = r.run.items;
  out << fmt("  %-12s is_wbc %u is_afc %u is_lsc %u\n", "items", it.is_wbc, it.is_afc, it.is_lsc);
  out << fmt("  %-12s", "properties");
  if (r.run.properties.empty())
    out << " none written";
  for (const auto& [key, value] : r.run.properties)
    out << " " << key << "=" << value;
  out << "\n";
  return out.str();
}

nlohmann::ordered_json to_json(const image_report& r) {
  using json = nlohmann::ordered_json;
  const eeprom_ctrl& rec = *r.run.record;
  json j;
  j["file"] = r.file;
  j["bytes"] = r.bytes;
  j["status"] = r.status;
  j["error_mask"] = r.mask;
  j["errors"] = r.errors;
  json sections = json::object();
  for (size_t i = 0; i < kSectionCount; ++i)
    sections[kSectionNames[i]] = to_string(r.sections[i]);
  j["sections"] = sections;
  j["items"] = {{"is_wbc", r.run.items.is_wbc},
                {"is_afc", r.run.items.is_afc},
                {"is_lsc", r.run.items.is_lsc}};
  j["properties"] = json::object();
  for (const auto& [key, value] : r.run.properties)
    j["properties"][key] = value;
  j["log"] = r.run.log;

  json cal = json::object();
  if (r.module) {
    cal["module_info"] = {{"module_id", r.module->id},
                          {"year", 2000 + r.module->year},
                          {"month", r.module->month},
                          {"day", r.module->day}};
  }
  if (r.awb) {
    cal["awb"] = {{"r_over_g", rec.r_over_g[0]},
                  {"b_over_g", rec.b_over_g[0]},
                  {"gr_over_gb", rec.gr_over_gb},
                  {"golden_r_over_g", r.awb->golden_r_over_g},
                  {"golden_b_over_g", r.awb->golden_b_over_g},
                  {"golden_gr_over_gb", r.awb->golden_gr_over_gb},
                  {"within_tolerance", (r.mask & 0x04) == 0}};
  }
  if (r.af) {
    cal["af"] = {
        {"macro_dac", rec.macro_dac},
        {"infinity_dac", rec.infinity_dac},
        {"start_dac", rec.start_dac},
        {"otp", {{"macro", r.af->macro}, {"infinity", r.af->infinity}, {"start", r.af->start}}},
        {"range_ok", (r.mask & 0x10) == 0}};
  }
  if (r.sections[kLsc] == section_state::valid) {
    const lsc_mesh_table& t = rec.lsc_tables[0];
    auto plane = [](const float* v) { return std::vector<float>(v, v + LSC_MESH_POINTS); };
    cal["lsc"] = {{"mesh_size", t.mesh_size},
                  {"r_gain", plane(t.r_gain)},
                  {"gr_gain", plane(t.gr_gain)},
                  {"gb_gain", plane(t.gb_gain)},
                  {"b_gain", plane(t.b_gain)}};
  }
  if (r.sections[kPdaf] == section_state::valid) {
    const pdaf_gain_block& p = rec.pdaf;
    cal["pdaf"] = {{"VersionNum", p.VersionNum},
                   {"OffsetX", p.OffsetX},
                   {"OffsetY", p.OffsetY},
                   {"RatioX", p.RatioX},
                   {"RatioY", p.RatioY},
                   {"MapWidth", p.MapWidth},
                   {"MapHeight", p.MapHeight},
                   {"Left_GainMap", std::vector<uint16_t>(p.Left_GainMap, p.Left_GainMap + 221)},
                   {"Right_GainMap", std::vector<uint16_t>(p.Right_GainMap, p.Right_GainMap + 221)},
                   {"q_format", p.q_format},
                   {"pdccc_width", p.pdccc_width},
                   {"pdccc_height", p.pdccc_height},
                   {"pdccc_values", std::vector<int16_t>(p.pdccc_values, p.pdccc_values + 48)}};
  }
  j["calibration"] = cal;
  return j;
}

}  // namespace otptool
