#include "parse/lot_json.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "io/names.h"

namespace otptool {

namespace {

using json = nlohmann::json;

// The line of an entry of the identical calibration, as the lot writes it.
constexpr char kIdenticalLine[] = "identical lens-shading planes: as in ";

section_reason reason_of(const json& data, const json& text) {
  section_reason why;
  if (text.is_string())
    why.text = text.get<std::string>();
  if (!data.is_object())
    return why;
  const std::string kind = data.value("kind", "");
  for (section_reason::kind k : {section_reason::kind::cut_short, section_reason::kind::empty,
                                 section_reason::kind::checksum}) {
    if (kind == to_string(k))
      why.what = k;
  }
  auto u = [&](const char* key) { return data.value(key, 0u); };
  why.image_bytes = u("image_bytes");
  why.needs_first = u("needs_first");
  why.needs_last = u("needs_last");
  why.flag_offset = u("flag_offset");
  why.flag = static_cast<uint8_t>(u("flag"));
  why.sum_first = u("first");
  why.sum_last = u("last");
  why.computed = static_cast<uint16_t>(u("computed"));
  why.stored = static_cast<uint16_t>(u("stored"));
  return why;
}

entry_record record_of(const json& e) {
  entry_record r;
  r.file = e.value("file", "");
  const std::string status = e.value("status", "");
  for (verdict v : {verdict::ok, verdict::fail, verdict::rejected, verdict::unreadable}) {
    if (status == to_string(v))
      r.status = v;
  }
  r.error = e.value("error", "");
  if (e.contains("bytes") && e["bytes"].is_number_unsigned())
    r.bytes = e["bytes"].get<size_t>();
  if (e.contains("error_mask") && e["error_mask"].is_number_unsigned())
    r.mask = e["error_mask"].get<uint32_t>();
  const json none;
  const json& sections = e.contains("sections") ? e["sections"] : none;
  const json& reasons = e.contains("reasons") ? e["reasons"] : none;
  const json& data = e.contains("reason_data") ? e["reason_data"] : none;
  for (size_t s = 0; s < kSectionCount; ++s) {
    const std::string name = section_name(s);
    const std::string state =
        sections.is_object() ? sections.value(name, "not run") : std::string("not run");
    for (size_t k = 0; k < kSectionStates; ++k) {
      if (state == to_string(static_cast<section_state>(k)))
        r.sections[s] = static_cast<section_state>(k);
    }
    r.reasons[s] = reason_of(data.is_object() && data.contains(name) ? data[name] : none,
                             reasons.is_object() && reasons.contains(name) ? reasons[name] : none);
  }
  if (e.contains("calibration") && e["calibration"].contains("module_info")) {
    const json& m = e["calibration"]["module_info"];
    r.module = module_info{m.value("module_id", 0u), m.value("year", 2000u) - 2000,
                           m.value("month", 0u), m.value("day", 0u)};
  }
  // The identical calibration's warning is the lot's, held as identical_to.
  if (e.contains("warnings") && e["warnings"].is_array()) {
    for (const json& w : e["warnings"]) {
      const std::string line = w.is_string() ? w.get<std::string>() : "";
      if (line.starts_with(kIdenticalLine))
        r.identical_to = line.substr(std::strlen(kIdenticalLine));
      else
        r.warnings.push_back(line);
    }
  }
  return r;
}

std::vector<capability_row> capability_of(const json& total) {
  std::vector<capability_row> rows;
  if (!total.contains("capability") || !total["capability"].is_array())
    return rows;
  auto maybe = [](const json& j, const char* key) -> std::optional<double> {
    return j.contains(key) && j[key].is_number() ? std::optional(j[key].get<double>())
                                                 : std::nullopt;
  };
  for (const json& c : total["capability"]) {
    capability_row row;
    row.metric = c.value("metric", "");
    row.plane = c.contains("plane") && c["plane"].is_string() ? c["plane"].get<std::string>() : "";
    row.lower = maybe(c, "lower");
    row.upper = maybe(c, "upper").value_or(0);
    row.modules = c.value("modules", size_t{0});
    row.mean = maybe(c, "mean");
    row.sd = maybe(c, "sd");
    row.cp = maybe(c, "cp");
    row.cpk = maybe(c, "cpk");
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

result<std::vector<capability_row>> read_lot_json(
    const std::string& path, const std::function<void(const entry_record&)>& take) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return failure{quoted_name(path) + ": " + std::strerror(errno)};
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    // A document's entry ends in the comma before the next; its total is
    // a member ("total": {...}) of the document's object.
    std::string_view text(line);
    while (!text.empty() && (text.back() == ',' || text.back() == '\r'))
      text.remove_suffix(1);
    const bool member = text.starts_with("\"total\": ");
    if (member) {
      text.remove_prefix(9);
      text.remove_suffix(1);  // the document's closing brace
    }
    if (!member && !text.starts_with("{\"file\":") && !text.starts_with("{\"total\":"))
      continue;  // the document's head and brackets
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
      return failure{quoted_name(path) + ": line " + std::to_string(number) +
                     " is no entry of otptool's JSON"};
    if (member)
      return capability_of(j);
    if (j.contains("total"))
      return capability_of(j["total"]);
    take(record_of(j));
  }
  return failure{quoted_name(path) +
                 ": no total at its end (cut short?); made by otptool check --json or --jsonl"};
}

}  // namespace otptool
